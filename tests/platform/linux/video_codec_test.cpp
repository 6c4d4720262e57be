// The libavcodec encoder and decoder end to end: pictures through the converter, x264 or
// x265, the native decoder and back, and what the decoder does with bad streams.

#include "core/log.h"
#include "platform/linux/video/decode.h"
#include "platform/linux/video/encode.h"
#include "platform/video/annexb.h"
#include "platform/video/convert.h"
#include "platform/video/host.h"
#include "support/video_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

namespace quillomare::testing::video_codec_test {

using namespace quillomare::platform::video;
namespace lv = quillomare::platform::linux::video;
using core::VideoCodec;

constexpr const char* kEncodeTarget = "quillomare_platform::linux::video::encode";
constexpr const char* kDecodeTarget = "quillomare_platform::linux::video::decode";

std::set<int> unit_types(const EncodedFrame& f, VideoCodec codec) {
    std::set<int> types;
    for (auto u : annexb::split_nal_units(f.data))
        types.insert(codec == VideoCodec::Hevc ? (u[0] >> 1) & 0x3F : u[0] & 0x1F);
    return types;
}

// PSNR over the red, green and blue bytes of two RGBA pictures.
double psnr_rgb(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = double(a[i + c]) - double(b[i + c]);
            se += d * d;
        }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / n));
}

std::vector<std::uint8_t> rgba_of_bgra(const std::vector<std::uint8_t>& bgra) {
    std::vector<std::uint8_t> out(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        out[i] = bgra[i + 2];
        out[i + 1] = bgra[i + 1];
        out[i + 2] = bgra[i];
        out[i + 3] = 255;
    }
    return out;
}

std::vector<std::uint8_t> rgba_of_nv12(const std::vector<std::uint8_t>& nv12, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
    const std::span<const std::uint8_t> all(nv12);
    EXPECT_TRUE(
        nv12_to_rgba({all.first(std::size_t{w} * h), w}, {all.subspan(std::size_t{w} * h), w}, w, h, w, h, out));
    return out;
}

std::unique_ptr<VideoEncoder> open_encoder(const EncoderRequest& r,
                                           const core::Environment& env = core::FixedEnvironment{}) {
    auto enc = lv::encode::choose_encoder(r, env);
    EXPECT_TRUE(enc) << (enc ? "" : enc.error().to_string());
    return enc ? std::move(*enc) : nullptr;
}

// The frame slot's pool of large buffers, as the decoder sees it.
struct Pool {
    std::vector<std::vector<std::uint8_t>> buffers;
    int handed_out = 0;
    TakeBuffer take() {
        return [this](std::size_t n) -> std::optional<std::vector<std::uint8_t>> {
            for (auto it = buffers.begin(); it != buffers.end(); ++it)
                if (it->capacity() >= n) {
                    auto b = std::move(*it);
                    buffers.erase(it);
                    ++handed_out;
                    return b;
                }
            return std::nullopt;
        };
    }
    void give_back(std::vector<std::uint8_t> b) {
        if (buffers.size() < 3 && b.capacity() >= kPooledPictureBytes) buffers.push_back(std::move(b));
    }
};

// A stream of `frames` pattern frames, with a key frame asked for at each of `keys`.
struct Stream {
    std::vector<std::vector<std::uint8_t>> nv12;
    std::vector<std::vector<std::uint8_t>> bgra;
    std::vector<EncodedFrame> coded;
};
Stream encode_pattern(VideoEncoder& enc, std::uint32_t w, std::uint32_t h, std::uint32_t frames,
                      std::set<std::uint32_t> keys = {}, std::uint32_t first = 0) {
    Stream s;
    for (std::uint32_t i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> bgra, nv12;
        draw_video_pattern(bgra, w, h, first + i);
        bgra_to_nv12(bgra, std::size_t{w} * 4, w, h, nv12);
        auto out = enc.encode_frame(nv12, keys.contains(i));
        EXPECT_TRUE(out) << (out ? "" : out.error());
        if (!out) break;
        // Zero latency: every frame comes back in its own call.
        EXPECT_EQ(out->size(), 1u) << "frame " << i;
        for (auto& f : *out) s.coded.push_back(std::move(f));
        s.nv12.push_back(std::move(nv12));
        s.bgra.push_back(std::move(bgra));
    }
    return s;
}

TEST(VideoCodec, TwoSecondsOf1080pComeBackClose) {
    const std::uint32_t w = 1920, h = 1080, fps = 30;
    auto enc = open_encoder({w, h, fps, 18'000'000});
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->name(), "x264 software H.264");
    EXPECT_FALSE(enc->hardware());
    const Stream s = encode_pattern(*enc, w, h, 2 * fps, {30});
    ASSERT_EQ(s.coded.size(), 2u * fps);

    for (std::size_t i = 0; i < s.coded.size(); ++i) {
        const auto types = unit_types(s.coded[i], VideoCodec::H264);
        const bool key = i == 0 || i == 30;
        EXPECT_EQ(s.coded[i].key, key) << "frame " << i;
        EXPECT_EQ(types.contains(5), key) << "frame " << i;
        if (key) {
            EXPECT_TRUE(types.contains(7) && types.contains(8)) << "key frame " << i << " lacks its parameter sets";
        }
    }
    EXPECT_EQ(enc->frames_submitted(), 60u);
    EXPECT_EQ(enc->newest_output_frame(), 59u);

    Pool pool;
    std::vector<DecodedFrame> pictures;
    auto dec = lv::decode::open_decoder(
        VideoCodec::H264, w, h, [&](DecodedFrame f) { pictures.push_back(std::move(f)); }, pool.take(),
        core::FixedEnvironment{});
    ASSERT_TRUE(dec) << dec.error();
    double worst_codec = 99, worst_source = 99;
    for (std::size_t i = 0; i < s.coded.size(); ++i) {
        ASSERT_TRUE((*dec)->decode(s.coded[i].data)) << "frame " << i;
        ASSERT_EQ(pictures.size(), 1u) << "frame " << i << ": low delay gives each picture at once";
        DecodedFrame& p = pictures.front();
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);  // coded as 1088 rows, cropped back
        ASSERT_EQ(p.rgba.size(), std::size_t{w} * h * 4);
        EXPECT_TRUE(p.decode_us.has_value());
        worst_codec = std::min(worst_codec, psnr_rgb(p.rgba, rgba_of_nv12(s.nv12[i], w, h)));
        worst_source = std::min(worst_source, psnr_rgb(p.rgba, rgba_of_bgra(s.bgra[i])));
        pool.give_back(std::move(p.rgba));
        pictures.clear();
    }
    // The codec's loss: each picture against its encoder input through the same conversion.
    // Against the source the 4:2:0 sampling of colour edges counts too (recorded, not judged).
    RecordProperty("worst_psnr_codec_db", std::to_string(worst_codec));
    RecordProperty("worst_psnr_source_db", std::to_string(worst_source));
    EXPECT_GE(worst_codec, 35.0);
    // After the first picture every buffer came back from the pool.
    EXPECT_EQ(pool.handed_out, 59);
}

TEST(VideoCodec, HevcRoundTrip) {
    const std::uint32_t w = 640, h = 360;
    const auto hevc = hevc_decoders();
    EXPECT_NE(std::ranges::find(hevc, "hevc"), hevc.end());
    auto enc = open_encoder({w, h, 30, 4'000'000, Strictness::Contract, VideoCodec::Hevc});
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->name(), "x265 software HEVC");
    const Stream s = encode_pattern(*enc, w, h, 12, {6});
    ASSERT_EQ(s.coded.size(), 12u);
    for (std::size_t i = 0; i < s.coded.size(); ++i) {
        const auto types = unit_types(s.coded[i], VideoCodec::Hevc);
        const bool key = i == 0 || i == 6;
        EXPECT_EQ(s.coded[i].key, key) << "frame " << i;
        if (key) {
            EXPECT_TRUE(types.contains(32) && types.contains(33) && types.contains(34)) << "frame " << i;
        }
    }
    std::vector<DecodedFrame> pictures;
    auto dec =
        lv::decode::open_decoder(VideoCodec::Hevc, w, h, [&](DecodedFrame f) { pictures.push_back(std::move(f)); });
    ASSERT_TRUE(dec) << dec.error();
    for (std::size_t i = 0; i < s.coded.size(); ++i) {
        ASSERT_TRUE((*dec)->decode(s.coded[i].data)) << "frame " << i;
        ASSERT_EQ(pictures.size(), i + 1) << "frame " << i;
        EXPECT_GE(psnr_rgb(pictures.back().rgba, rgba_of_nv12(s.nv12[i], w, h)), 35.0) << "frame " << i;
    }
    // libx265 takes no new rate while running: the capture loop rebuilds instead.
    EXPECT_EQ(enc->retarget(2'000'000), std::unexpected(std::string("the encoder exposes no ICodecAPI")));
}

TEST(VideoEncoder, HardwareNotesFollowTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        const char* note;
        bool skipped_line;
    };
    const Case cases[] = {
        {"sw", "hardware encoders: skipped by QUILLOMARE_EXTEND_ENC=sw", true},
        {"SW", "hardware encoders: none registered on this PC", false},
        {"sw ", "hardware encoders: none registered on this PC", false},
        {std::nullopt, "hardware encoders: none registered on this PC", false},
    };
    for (const auto& c : cases) {
        core::log::Capture log;
        core::FixedEnvironment env;
        if (c.value) env.set("QUILLOMARE_EXTEND_ENC", *c.value);
        auto enc = open_encoder({64, 64, 30, 1'000'000}, env);
        ASSERT_TRUE(enc);
        EXPECT_EQ(enc->notes(), std::vector<std::string>{c.note}) << c.value.value_or("(unset)");
        EXPECT_EQ(log.contains(kEncodeTarget, "QUILLOMARE_EXTEND_ENC=sw — hardware encoders skipped"), c.skipped_line);
    }
}

TEST(VideoEncoder, RateShapeLine) {
    struct Case {
        std::optional<std::string> rate;
        Strictness strictness;
        bool qp, buffer;
    };
    const Case cases[] = {
        {std::nullopt, Strictness::Contract, true, false}, {"strict", Strictness::Contract, true, true},
        {"buffer", Strictness::Contract, false, true},     {"relaxed", Strictness::Contract, false, false},
        {"strict", Strictness::Relaxed, false, false},
    };
    for (const auto& c : cases) {
        core::log::Capture log;
        core::FixedEnvironment env;
        if (c.rate) env.set("QUILLOMARE_EXTEND_RATE", *c.rate);
        auto enc = open_encoder({64, 64, 30, 2'400'000, c.strictness}, env);
        ASSERT_TRUE(enc);
        const auto lines = log.find(kEncodeTarget, "MF encoder rate shape");
        ASSERT_EQ(lines.size(), 1u);
        const std::string& m = lines[0].message;
        const std::string what = c.rate.value_or("(unset)") + " " + std::string(strictness_text(c.strictness));
        EXPECT_NE(m.find(fmt::format("strictness={}", strictness_text(c.strictness))), std::string::npos) << what;
        EXPECT_NE(m.find("b_frames=0 accepted=true; low_latency=1 accepted=true; gop=4294967295 accepted=true"),
                  std::string::npos)
            << what;
        EXPECT_EQ(m.find("min_qp=16 accepted=true; max_qp=44 accepted=true") != std::string::npos, c.qp) << what;
        EXPECT_EQ(m.find("buffer_bytes=10000 accepted=true") != std::string::npos, c.buffer) << what;
        EXPECT_NE(
            m.find(
                "rate_control=1 accepted=true; mean_bitrate=2400000 accepted=true; max_bitrate=2400000 accepted=true"),
            std::string::npos)
            << what;
        EXPECT_TRUE(log.contains(kEncodeTarget, "MF encoder configured name=x264 software H.264 hw=false")) << what;
    }
}

TEST(VideoEncoder, RefusesAShortFrameAndKeepsWorking) {
    auto enc = open_encoder({64, 64, 30, 1'000'000});
    ASSERT_TRUE(enc);
    std::vector<std::uint8_t> nv12(64 * 64 * 3 / 2 - 1, 128);
    auto r = enc->encode_frame(nv12, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "NV12 frame too small (6143 < 6144)");
    nv12.push_back(128);
    auto ok = enc->encode_frame(nv12, false);
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 1u);
    EXPECT_TRUE(ok->front().key);
    // Outputs come back inside the call: there are no events to pump.
    const auto pumped = enc->pump_events(*ok, std::chrono::milliseconds(5));
    ASSERT_TRUE(pumped);
    EXPECT_FALSE(*pumped);
}

TEST(VideoEncoder, RetargetTakesEffectWhileRunning) {
    // Noise takes every bit it is given; without the QP range nothing else holds the rate.
    const std::uint32_t w = 320, h = 192;
    auto enc = open_encoder({w, h, 30, 8'000'000, Strictness::Relaxed});
    ASSERT_TRUE(enc);
    std::mt19937 rng(1);
    std::vector<std::uint8_t> nv12(w * h * 3 / 2);
    auto mean_bytes = [&](int frames) {
        std::size_t total = 0;
        for (int i = 0; i < frames; ++i) {
            for (auto& b : nv12) b = std::uint8_t(16 + rng() % 220);
            auto out = enc->encode_frame(nv12, false);
            EXPECT_TRUE(out);
            if (out && i >= frames / 2)
                for (const auto& f : *out) total += f.data.size();
        }
        return total / (frames - frames / 2);
    };
    const auto before = mean_bytes(40);
    ASSERT_TRUE(enc->retarget(500'000));
    const auto after = mean_bytes(40);
    EXPECT_LT(after * 3, before) << before << " bytes a frame at 8 Mbit/s, " << after << " at 0.5 Mbit/s";
}

TEST(VideoDecoder, RefusesPicturesLargerThanTheStream) {
    struct Case {
        VideoCodec codec;
        std::uint32_t w, h;  // what the stream holds; the decoder is opened for 320 x 180
    };
    // Both more pixels than the stream's (libavcodec refuses to make the picture) and a
    // wider picture of fewer pixels (refused before a buffer is taken for it).
    const Case cases[] = {{VideoCodec::H264, 640, 360},
                          {VideoCodec::H264, 352, 96},
                          {VideoCodec::Hevc, 640, 360},
                          {VideoCodec::Hevc, 352, 96}};
    for (const auto& c : cases) {
        const std::string what = fmt::format("{} {}x{}", c.codec == VideoCodec::Hevc ? "HEVC" : "H.264", c.w, c.h);
        auto enc = open_encoder({c.w, c.h, 30, 4'000'000, Strictness::Contract, c.codec});
        ASSERT_TRUE(enc);
        const Stream s = encode_pattern(*enc, c.w, c.h, 2);
        int pictures = 0, buffers_asked = 0;
        auto dec = lv::decode::open_decoder(
            c.codec, 320, 180, [&](DecodedFrame) { ++pictures; },
            [&](std::size_t) -> std::optional<std::vector<std::uint8_t>> {
                ++buffers_asked;
                return std::nullopt;
            });
        ASSERT_TRUE(dec) << dec.error();
        for (const auto& f : s.coded) {
            auto r = (*dec)->decode(f.data);
            ASSERT_FALSE(r) << what;
            EXPECT_FALSE(r.error().fatal) << what;
            EXPECT_FALSE(r.error().text.empty()) << what;
            if (c.w * c.h <= 320 * 192) {
                EXPECT_EQ(r.error().text,
                          fmt::format("picture {}x{} is larger than the stream's bound 320x192", c.w, c.h));
            }
        }
        EXPECT_EQ(pictures, 0) << what;
        EXPECT_EQ(buffers_asked, 0) << what;
    }

    auto huge = lv::decode::open_decoder(VideoCodec::H264, 8193, 100, [](DecodedFrame) {});
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "picture size 8193x100 is above 8192x8192");
    EXPECT_TRUE(lv::decode::open_decoder(VideoCodec::Hevc, 8192, 8192, [](DecodedFrame) {}));
}

TEST(VideoDecoder, BadUnitsAreRecoverableAndTheNextKeyFrameDecodes) {
    const std::uint32_t w = 320, h = 192;
    auto enc = open_encoder({w, h, 30, 2'000'000});
    ASSERT_TRUE(enc);
    const Stream s = encode_pattern(*enc, w, h, 6, {4});
    std::vector<DecodedFrame> pictures;
    auto dec =
        lv::decode::open_decoder(VideoCodec::H264, w, h, [&](DecodedFrame f) { pictures.push_back(std::move(f)); });
    ASSERT_TRUE(dec) << dec.error();

    auto empty = (*dec)->decode({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), (DecodeError{false, "ProcessInput failed (empty access unit)"}));

    std::mt19937 rng(42);
    std::vector<std::vector<std::uint8_t>> bad;
    bad.emplace_back(s.coded[0].data.begin(), s.coded[0].data.begin() + s.coded[0].data.size() / 2);  // truncated
    for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> junk(1 + rng() % 4000);
        for (auto& b : junk) b = std::uint8_t(rng());
        if (i % 2 == 0) junk.insert(junk.begin(), {0, 0, 0, 1, std::uint8_t(0x60 | (rng() % 32))});
        bad.push_back(std::move(junk));
    }
    auto flipped = s.coded[0].data;  // a key frame with damaged slice data
    for (std::size_t i = flipped.size() / 2; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    bad.push_back(std::move(flipped));
    for (const auto& unit : bad) {
        auto r = (*dec)->decode(unit);
        if (!r) {
            EXPECT_FALSE(r.error().fatal) << r.error().text;
        }
    }
    for (const auto& p : pictures) {
        EXPECT_EQ(p.width, w);
        EXPECT_EQ(p.height, h);
        EXPECT_EQ(p.rgba.size(), std::size_t{w} * h * 4);
    }
    pictures.clear();
    ASSERT_TRUE((*dec)->decode(s.coded[4].data));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_GE(psnr_rgb(pictures[0].rgba, rgba_of_nv12(s.nv12[4], w, h)), 35.0);
}

TEST(VideoDecoder, ForcedSoftwareOnlyForExactlySw) {
    for (const auto& [value, forced] : {std::pair{"sw", true}, std::pair{"SW", false}}) {
        core::log::Capture log;
        core::FixedEnvironment env{{"QUILLOMARE_EXTEND_MF", value}};
        ASSERT_TRUE(lv::decode::open_decoder(
            VideoCodec::H264, 640, 480, [](DecodedFrame) {}, {}, env));
        EXPECT_EQ(log.contains(kDecodeTarget, "QUILLOMARE_EXTEND_MF=sw — software decode forced"), forced) << value;
        EXPECT_EQ(log.contains(kDecodeTarget, "no D3D11 hardware device — software decode"), !forced) << value;
        EXPECT_TRUE(log.contains(kDecodeTarget, "MF decoder created path=sw")) << value;
    }
}

}  // namespace quillomare::testing::video_codec_test

// The frame-counter barcode: stamped and read back directly, through scaling, and through the
// real encoder and decoder.

#include "platform/video/barcode.h"

#include "platform/linux/video/decode.h"
#include "platform/linux/video/encode.h"
#include "platform/sim/video/pattern_source.h"
#include "platform/video/convert.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quillomare::testing::barcode_test {

using namespace quillomare::platform::video;
namespace sv = quillomare::platform::sim::video;

TEST(Barcode, StampedCountersReadBack) {
    const std::uint32_t w = 640, h = 64;
    std::vector<std::uint8_t> px(w * h * 4, 77);
    for (std::uint32_t v : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 123456u}) {
        barcode::stamp(px, w * 4, w, h, v, 4, 2);
        EXPECT_EQ(barcode::read(px, w * 4, w, h, 4, 2), v);
    }
    // Nothing there, or a picture too small.
    std::vector<std::uint8_t> blank(w * h * 4, 0);
    EXPECT_EQ(barcode::read(blank, w * 4, w, h), std::nullopt);
    EXPECT_EQ(barcode::read(px, w * 4, 100, h), std::nullopt);
    std::vector<std::uint8_t> small(100 * 10 * 4, 9);
    barcode::stamp(small, 400, 100, 10, 5);
    EXPECT_EQ(small, std::vector<std::uint8_t>(100 * 10 * 4, 9));  // left alone
}

TEST(Barcode, ReadsAScaledCode) {
    // The code drawn at twice its size, as on a scaled screen.
    const std::uint32_t w = barcode::kWidth, h = barcode::kHeight;
    std::vector<std::uint8_t> px(w * h * 4, 0);
    barcode::stamp(px, w * 4, w, h, 4242);
    std::vector<std::uint8_t> big(w * 2 * h * 2 * 4);
    for (std::uint32_t y = 0; y < h * 2; ++y)
        for (std::uint32_t x = 0; x < w * 2; ++x)
            std::memcpy(&big[(y * w * 2 + x) * 4], &px[((y / 2) * w + x / 2) * 4], 4);
    EXPECT_EQ(barcode::read(big, w * 8, w * 2, h * 2, 0, 0, barcode::kCell * 2), 4242u);
}

TEST(Barcode, SurvivesTheCodecOnThePattern) {
    namespace lv = quillomare::platform::linux::video;
    const std::uint32_t w = 1280, h = 720;
    auto enc = lv::encode::choose_encoder(EncoderRequest{w, h, 60, 4'000'000});
    ASSERT_TRUE(enc) << enc.error().to_string();
    std::vector<std::uint8_t> bgra(w * h * 4), nv12, background;
    std::vector<EncodedFrame> coded;
    for (std::uint32_t n = 1; n <= 20; ++n) {
        sv::render_pattern(bgra, w, h, n, background);
        ASSERT_EQ(barcode::read(bgra, w * 4, w, h), n);
        bgra_to_nv12(bgra, w * 4, w, h, nv12);
        auto out = (*enc)->encode_frame(nv12, n == 1);
        ASSERT_TRUE(out) << out.error();
        for (auto& f : *out) coded.push_back(std::move(f));
    }
    ASSERT_EQ(coded.size(), 20u);
    std::vector<std::uint32_t> read;
    auto dec = lv::decode::open_decoder(quillomare::core::VideoCodec::H264, w, h, [&](DecodedFrame pic) {
        auto v = barcode::read(pic.rgba, std::size_t{pic.width} * 4, pic.width, pic.height);
        read.push_back(v.value_or(0));
    });
    ASSERT_TRUE(dec) << dec.error();
    for (const auto& f : coded) {
        auto r = (*dec)->decode(f.data);
        ASSERT_TRUE(r) << r.error().text;
    }
    ASSERT_FALSE(read.empty());
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], read.front() + i);
}

}  // namespace quillomare::testing::barcode_test

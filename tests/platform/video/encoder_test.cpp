// The encoder pieces every backend shares: rate shape, settings text, output clean-up.

#include "platform/video/encoder.h"

#include <gtest/gtest.h>

namespace quillomare::testing::video_encoder_test {

using namespace quillomare::platform::video;
using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order and adds nothing between them, so each case spells out its start codes
// itself. That matters because several cases differ only in whether a unit follows k3 or k4.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The three-byte and four-byte start codes that may stand before a unit. None of the payloads
// below ends in a zero byte, so trailing zeros in an output come only from the case that adds
// them.
const Bytes k4{0, 0, 0, 1}, k3{0, 0, 1};
const Bytes sps{0x67, 0x42, 0xC0, 0x1F}, pps{0x68, 0xCE, 0x3C}, idr{0x65, 0x88, 0x84}, slice{0x41, 0x9A, 0x02},
    filler{0x0C, 0xFF, 0xFF, 0xFF};

TEST(RateShape, StrictnessAndEnvironment) {
    struct Case {
        std::optional<std::string> env;
        RateShape contract;
    };
    // An unset variable and an unknown value both give {true, false}. The match is exact, so
    // "STRICT" counts as unknown and does not act like "strict".
    const Case cases[] = {
        {std::nullopt, {true, false}}, {"qp", {true, false}},     {"anything", {true, false}},
        {"strict", {true, true}},      {"buffer", {false, true}}, {"relaxed", {false, false}},
        {"STRICT", {true, false}},
    };
    for (const auto& c : cases) {
        core::FixedEnvironment env;
        if (c.env) env.set("QUILLOMARE_EXTEND_RATE", *c.env);
        EXPECT_EQ(rate_shape(Strictness::Contract, env), c.contract) << c.env.value_or("(unset)");
        // Relaxed strictness ignores the variable: even "strict", which sets both flags under
        // Contract, leaves both off here.
        EXPECT_EQ(rate_shape(Strictness::Relaxed, env), (RateShape{false, false})) << c.env.value_or("(unset)");
    }
}

TEST(HardwareSkip, OnlyExactlySw) {
    // Near misses such as another case, a trailing space or an empty value must leave the hardware
    // encoders in use.
    const std::pair<std::optional<std::string>, bool> cases[] = {{"sw", true}, {"SW", false},         {"sw ", false},
                                                                 {"", false},  {std::nullopt, false}, {"hw", false}};
    for (const auto& [value, skipped] : cases) {
        core::FixedEnvironment env;
        if (value) env.set("QUILLOMARE_EXTEND_ENC", *value);
        EXPECT_EQ(hardware_encoders_skipped(env), skipped) << value.value_or("(unset)");
    }
}

TEST(EncoderProperties, TextForm) {
    const EncoderProperty props[] = {
        {"mean_bitrate", 18000000, false, true, std::nullopt},
        {"gop", 4294967295u, false, false, std::nullopt},
        {"max_qp", 44, false, true, 51},  // taken, but reads back otherwise
        {"low_latency", 1, true, true, 1},
    };
    // With no value read back, the text shows the requested number and the acceptance flag as
    // given.
    EXPECT_EQ(props[0].text(), "mean_bitrate=18000000 accepted=true");
    // The largest 32-bit unsigned value must print in full, which a signed conversion on the way
    // would turn into -1.
    EXPECT_EQ(props[1].text(), "gop=4294967295 accepted=false");
    // A value read back replaces the requested one in the text: 44 was asked for and 51 came back,
    // so the property counts as not accepted although the call itself took it.
    EXPECT_EQ(props[2].text(), "max_qp=51 accepted=false");
    EXPECT_EQ(properties_text(props),
              "mean_bitrate=18000000 accepted=true; gop=4294967295 accepted=false; max_qp=51 accepted=false; "
              "low_latency=1 accepted=true");
    // Bits per second become bytes per frame: 18,000,000 / 8 / 30 = 75,000. For 7 bits at 60
    // frames the quotient is far below one byte, and the result is 1, not 0.
    EXPECT_EQ(target_frame_bytes(18'000'000, 30), 75'000u);
    EXPECT_EQ(target_frame_bytes(7, 60), 1u);
}

TEST(OutputCleaner, CleansEachOutput) {
    struct Case {
        const char* what;
        std::vector<Bytes> earlier;  // outputs cleaned before, on the same cleaner
        Bytes output;
        Bytes expected;
        bool key;
        std::uint64_t stripped;  // after this output
    };
    // The stripped count is the net loss in size. In the filler case 14 bytes go in and 7 come
    // out: the filler unit and its start code take away 8, and widening k3 to k4 gives 1 back.
    // Start codes are not rewritten everywhere: the key frame that gets stored sets keeps its k3.
    const Case cases[] = {
        {"trailing zeros are dropped and counted", {}, cat({k4, slice, {0, 0, 0}}), cat({k4, slice}), false, 3},
        {"a buffer of zeros passes whole", {}, {0, 0, 0, 0}, {0, 0, 0, 0}, false, 0},
        {"filler units go, the rest gets four-byte start codes",
         {},
         cat({k3, slice, k4, filler}),
         cat({k4, slice}),
         false,
         7},
        {"only filler: passed unchanged", {}, cat({k4, filler}), cat({k4, filler}), false, 0},
        {"a key frame with its own parameter sets is left alone",
         {},
         cat({k4, sps, k4, pps, k4, idr}),
         cat({k4, sps, k4, pps, k4, idr}),
         true,
         0},
        {"a key frame without them gets the stored ones",
         {cat({k4, sps, k4, pps, k4, idr}), cat({k4, slice})},
         cat({k3, idr}),
         cat({k4, sps, k4, pps, k3, idr}),
         true,
         0},
        {"nothing is put in front before a sequence set was seen", {}, cat({k4, idr}), cat({k4, idr}), true, 0},
        {"a sequence set without a picture set",
         {cat({k4, sps, k4, slice})},
         cat({k4, idr}),
         cat({k4, sps, k4, idr}),
         true,
         0},
    };
    for (const auto& c : cases) {
        // Each case needs a new cleaner, because stored parameter sets and the stripped count
        // carry over from one output to the next.
        OutputCleaner cleaner(core::VideoCodec::H264, 1000);
        for (const auto& e : c.earlier) (void)cleaner.clean(e);
        const EncodedFrame f = cleaner.clean(c.output);
        EXPECT_EQ(f.data, c.expected) << c.what;
        EXPECT_EQ(f.key, c.key) << c.what;
        EXPECT_EQ(f.stamp, 0u) << c.what;
        EXPECT_EQ(cleaner.stripped_bytes(), c.stripped) << c.what;
    }
}

TEST(OutputCleaner, HevcKeyFramesGetAllThreeParameterSets) {
    const Bytes vps{0x40, 0x01, 0x0C}, hsps{0x42, 0x01, 0x01}, hpps{0x44, 0x01, 0xC1}, hidr{0x26, 0x01, 0xAF},
        htrail{0x02, 0x01, 0xD0};
    OutputCleaner cleaner(core::VideoCodec::Hevc, 1000);
    const auto first = cleaner.clean(cat({k4, vps, k4, hsps, k4, hpps, k4, hidr}));
    EXPECT_TRUE(first.key);
    // The trailing picture between the two key frames shows that the stored sets outlast an output
    // that carries none.
    EXPECT_FALSE(cleaner.clean(cat({k4, htrail})).key);
    const auto second = cleaner.clean(cat({k4, hidr}));
    EXPECT_TRUE(second.key);
    EXPECT_EQ(second.data, cat({k4, vps, k4, hsps, k4, hpps, k4, hidr}));
}

TEST(OutputCleaner, OvershootWatchCountsWindowsOfSixtyNonKeyFrames) {
    const std::uint64_t target = 1000;
    // Pads with a nonzero byte, since trailing zeros would be stripped and the frame would then
    // count for less than n. n must be at least 7, or resize would cut into the start code and
    // slice.
    auto frame_of = [](std::size_t n) {
        Bytes b = cat({k4, slice});
        b.resize(n, 0x55);
        return b;
    };
    // 60 frames totalling exactly 180 × target: no strike; one byte more: a strike.
    auto window = [&](OutputCleaner& c, std::size_t extra) {
        // Only the first frame carries the extra bytes, so the window totals 60 × 3000 + extra,
        // which is 180,000 against a limit of 180 × 1000. The limit itself is still allowed.
        for (int i = 0; i < 60; ++i) (void)c.clean(frame_of(3000 + (i == 0 ? extra : 0)));
    };
    OutputCleaner exact(core::VideoCodec::H264, target);
    window(exact, 0);
    EXPECT_EQ(exact.overshoot_strikes(), 0u);

    OutputCleaner over(core::VideoCodec::H264, target);
    window(over, 1);
    EXPECT_EQ(over.overshoot_strikes(), 1u);
    // One strike is not enough; the flag is raised by the second window in a row that goes over.
    EXPECT_FALSE(over.overshooting());
    // A key frame does not count towards the window.
    (void)over.clean(cat({k4, sps, k4, pps, k4, idr, Bytes(100000, 0x55)}));
    window(over, 1);
    EXPECT_EQ(over.overshoot_strikes(), 2u);
    EXPECT_TRUE(over.overshooting());

    // A new target starts the count again; overshooting stays for the encoder's life.
    over.retarget(2000);
    EXPECT_EQ(over.overshoot_strikes(), 0u);
    EXPECT_TRUE(over.overshooting());
    EXPECT_EQ(over.target(), 2000u);

    // A calm window in between clears the strikes.
    OutputCleaner calm(core::VideoCodec::H264, target);
    window(calm, 1);
    window(calm, 0);
    window(calm, 1);
    // The windows run over, exact, over. If the exact one left the count alone, this would be 2
    // and the overshooting flag would be set.
    EXPECT_EQ(calm.overshoot_strikes(), 1u);
    EXPECT_FALSE(calm.overshooting());
}

}  // namespace quillomare::testing::video_encoder_test

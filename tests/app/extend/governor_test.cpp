// The bit-rate governor on a hand clock: per-tick backlog, round-trip samples and bytes in,
// the rates it sends to the pipeline out.

#include "app/extend/governor.h"
#include "core/log.h"

#include <gtest/gtest.h>

namespace quillomare::testing::governor_test {

using namespace quillomare::app::extend::governor;
using namespace std::chrono_literals;
namespace qc = quillomare::core;
constexpr std::string_view target = "quillomare_app::extend::host::real_host";

// Feeds a governor tick by tick and keeps every rate it sent.
struct Drive {
    explicit Drive(std::uint32_t base) : gov(base) {}
    Governor gov;
    qc::MonoTime now{};
    std::uint64_t samples = 0;
    std::vector<std::uint32_t> sent;

    // One tick, with a round-trip sample when given.
    void tick(std::uint64_t backlog = 0, std::optional<std::uint64_t> rtt = std::nullopt) {
        now += 50ms;
        Tick t{backlog, samples, 0, now};
        if (rtt) t = Tick{backlog, ++samples, *rtt, now};
        for (auto bps : gov.tick(t)) sent.push_back(bps);
    }
    // Whole one-second windows: `backlogged` ticks of a 3-frame backlog each, `bytes` queued
    // in each.
    void windows(int n, std::uint32_t backlogged = 0, std::uint64_t bytes = 0) {
        for (int w = 0; w < n; ++w) {
            gov.add_bytes(bytes);
            for (std::uint32_t i = 0; i < kTicksPerWindow; ++i) tick(i < backlogged ? 3 : 0);
        }
    }
    // Round-trip samples, one per tick, then the rest of the window without samples.
    void samples_then_rest(std::initializer_list<std::uint64_t> rtts, std::uint64_t bytes = 0) {
        gov.add_bytes(bytes);
        std::uint32_t i = 0;
        for (auto r : rtts) {
            tick(0, r);
            ++i;
        }
        for (; i % kTicksPerWindow != 0; ++i) tick();
    }
};

TEST(Governor, FloorFollowsTheCeiling) {
    struct Case {
        std::uint32_t ceiling, floor;
    };
    for (const auto& c : {Case{12'000'000, 1'500'000}, Case{18'000'000, 2'250'000}, Case{28'000'000, 3'500'000},
                          Case{40'000'000, 5'000'000}, Case{1'000'000, 1'000'000}, Case{8, 8}})
        EXPECT_EQ(floor_bps(c.ceiling), c.floor) << c.ceiling;
}

TEST(Governor, BackloggedSecondsStepDownByQuartersWithACooldown) {
    qc::log::Capture logs;
    Drive d(18'000'000);
    d.windows(2, 5);
    EXPECT_TRUE(d.sent.empty());  // two backlogged seconds are not yet enough
    d.windows(1, 5);
    EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000}));
    EXPECT_TRUE(logs.contains(target, "extend bitrate stepped (ADR-105: video sacrifices itself first) bps=13500000 "
                                      "base_bps=18000000"));
    // The count starts afresh: three more windows for the next quarter.
    d.windows(2, 5);
    EXPECT_EQ(d.sent.size(), 1u);
    d.windows(1, 5);
    EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000, 10'125'000}));
    // Four backlogged ticks a second are no trouble; nor is a backlog below three frames.
    Drive quiet(18'000'000);
    quiet.windows(6, 4);
    for (int w = 0; w < 6; ++w)
        for (std::uint32_t i = 0; i < kTicksPerWindow; ++i) quiet.tick(2);
    EXPECT_TRUE(quiet.sent.empty());
}

TEST(Governor, NeverBelowTheFloorNorAboveTheStartRate) {
    for (std::uint32_t base : {12'000'000u, 18'000'000u, 28'000'000u, 40'000'000u}) {
        Drive d(base);
        d.windows(60, 20);
        ASSERT_FALSE(d.sent.empty());
        EXPECT_EQ(d.sent.back(), floor_bps(base)) << base;
        for (auto bps : d.sent) EXPECT_GE(bps, floor_bps(base));
        const auto at_floor = d.sent.size();
        d.windows(10, 20);
        EXPECT_EQ(d.sent.size(), at_floor);  // nothing more to give
        // Calm seconds bring it back, a quarter per four seconds, up to the start rate.
        d.windows(200);
        EXPECT_EQ(d.sent.back(), base);
        for (auto bps : d.sent) EXPECT_LE(bps, base);
        EXPECT_EQ(d.gov.current_bps(), base);
    }
    // Recovery takes four calm seconds per step.
    Drive d(18'000'000);
    d.windows(3, 5);
    ASSERT_EQ(d.sent.size(), 1u);
    d.windows(3);
    EXPECT_EQ(d.sent.size(), 1u);
    d.windows(1);
    EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000, 16'875'000}));
}

TEST(Governor, RisingRoundTripWithTrafficStepsDownOnce) {
    Drive d(18'000'000);
    // 10, 10, 10 then 80, 80, 80: each high (above 4 × 10 and at least 10 + 40); up at the third.
    d.samples_then_rest({10, 10, 10, 80, 80}, 1'000'000);
    EXPECT_FALSE(d.gov.rtt_up());
    EXPECT_TRUE(d.sent.empty());
    d.samples_then_rest({80}, 1'000'000);
    EXPECT_TRUE(d.gov.rtt_up());
    EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000}));
    // The rise was answered: the same rise, still up, asks for nothing more.
    d.windows(4, 0, 1'000'000);
    EXPECT_EQ(d.sent.size(), 1u);
    // A sample of 30 is not high (not above 4 × 10): the rise is over.
    d.samples_then_rest({30});
    EXPECT_FALSE(d.gov.rtt_up());
}

TEST(Governor, RisingRoundTripOnAnIdleStreamHoldsWithOneLinePerEpisode) {
    qc::log::Capture logs;
    Drive d(18'000'000);
    // Fewer bytes in the second than the floor's bits: held, not stepped.
    d.samples_then_rest({10, 10, 10, 80, 80, 80}, 100'000);
    d.samples_then_rest({80}, 100'000);
    EXPECT_TRUE(d.sent.empty());
    const auto held = logs.find(target, "extend bitrate held: RTT is up but the stream is idle (ADR-228)");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].message.find("bps=18000000"), std::string::npos);
    // The episode ends; the next one writes the line again.
    d.samples_then_rest({10});
    d.samples_then_rest({80, 80, 80}, 100'000);
    EXPECT_EQ(logs.find(target, "extend bitrate held").size(), 2u);
    EXPECT_TRUE(d.sent.empty());
}

TEST(Governor, SevereSpikeThatEndsRestoresTheRateItCaused) {
    qc::log::Capture logs;
    const auto restored = "extend bitrate restored (ADR-155: the wire stalled — the rate was not the cause)";
    {
        // 600 ms after a 10 ms baseline is severe; the second makes it up; with traffic the
        // rate steps down; the next normal sample puts the saved rate back.
        Drive d(18'000'000);
        d.samples_then_rest({10, 10, 10, 600, 600}, 1'000'000);
        EXPECT_TRUE(d.gov.rtt_up());
        EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000}));
        d.samples_then_rest({10});
        EXPECT_EQ(d.sent, (std::vector<std::uint32_t>{13'500'000, 18'000'000}));
        EXPECT_EQ(d.gov.reported_bps(), 18'000'000u);
        EXPECT_TRUE(logs.contains(target, std::string(restored) + " bps=18000000 base_bps=18000000"));
        // A second stall within 15 s of that restore keeps the lower rate.
        d.samples_then_rest({600, 600}, 1'000'000);
        EXPECT_EQ(d.sent.back(), 13'500'000u);
        d.samples_then_rest({10});
        EXPECT_EQ(d.sent.back(), 13'500'000u);
        EXPECT_EQ(logs.find(target, restored).size(), 1u);
    }
    {
        // No step down during the spike (an idle stream): nothing to restore.
        Drive d(18'000'000);
        d.samples_then_rest({10, 10, 10, 600, 600});
        d.samples_then_rest({10});
        EXPECT_TRUE(d.sent.empty());
    }
    {
        // A high but not severe rise (80 ms) that ends restores nothing: it was the video.
        Drive d(18'000'000);
        d.samples_then_rest({10, 10, 10, 80, 80, 80}, 1'000'000);
        ASSERT_EQ(d.sent.size(), 1u);
        d.samples_then_rest({10});
        EXPECT_EQ(d.sent.size(), 1u);
    }
}

TEST(Governor, RoundTripBaselineIsTheFloorOfTheLastTwoSampleWindows) {
    // 60 samples of 100 ms make the baseline 100: 300 ms is then not high (not above 400).
    Drive d(18'000'000);
    for (int i = 0; i < 60; ++i) d.tick(0, 100);
    for (int i = 0; i < 5; ++i) d.tick(0, 300);
    EXPECT_FALSE(d.gov.rtt_up());
    // A baseline of 10 ms is remembered for a whole window after the samples rose to 100.
    Drive e(18'000'000);
    for (int i = 0; i < 60; ++i) e.tick(0, 10);
    for (int i = 0; i < 3; ++i) e.tick(0, 100);
    EXPECT_TRUE(e.gov.rtt_up());
    // A reading that did not change (the same sample count) is not a new sample.
    Drive f(18'000'000);
    f.tick(0, 10);
    for (int i = 0; i < 5; ++i) f.gov.tick(Tick{0, f.samples, 900, f.now += 50ms});
    EXPECT_FALSE(f.gov.rtt_up());
    // No sample yet (count 0): nothing is read either.
    Drive g(18'000'000);
    for (int i = 0; i < 5; ++i) g.gov.tick(Tick{0, 0, 900, g.now += 50ms});
    EXPECT_FALSE(g.gov.rtt_up());
}

}  // namespace quillomare::testing::governor_test

// The window of clock-difference samples taken from a peer's pings.

#include "app/core/base/clock_samples.h"

#include <gtest/gtest.h>

#include <random>

namespace quillomare::app::core::clock_samples_test {
namespace {

TEST(ClockSamples, KeepsNinetySecondsInclusive) {
    ClockSamples s;
    s.add(1'000'000, 50);
    s.add(1'000'000 + 90'000, 70);
    EXPECT_EQ(s.size(), 2u);  // exactly 90,000 ms old stays
    EXPECT_EQ(s.min_offset_ms(), 50);
    s.add(1'000'000 + 90'001, 80);
    EXPECT_EQ(s.size(), 2u);  // 90,001 ms old is gone
    EXPECT_EQ(s.min_offset_ms(), 70);
}

TEST(ClockSamples, AWallClockSteppedBackKeepsTheSamples) {
    ClockSamples s;
    s.add(500'000, 10);
    s.add(100'000, 20);  // earlier than the first: counts as age 0
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.min_offset_ms(), 10);
}

TEST(ClockSamples, MinimumSettlesOnClockDifferencePlusShortestDelay) {
    // The peer's clock runs 2 s behind; one-way delays between 3 and 30 ms.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> delay(3, 30);
    ClockSamples s;
    std::uint64_t now = 1'700'000'000'000;
    for (int i = 0; i < 400; ++i) {
        now += 5'000;
        s.add(now, 2'000 + delay(rng));
    }
    EXPECT_LE(s.size(), 19u);  // one ping every 5 s over 90 s
    ASSERT_TRUE(s.min_offset_ms());
    EXPECT_GE(*s.min_offset_ms(), 2'003);
    EXPECT_LE(*s.min_offset_ms(), 2'010);
}

}  // namespace
}  // namespace quillomare::app::core::clock_samples_test

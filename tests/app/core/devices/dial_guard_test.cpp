/*
 * Drives the per-device back-off records with a hand-moved clock and checks when a failed dial may
 * be tried again. Failures are noted one after another, each at the moment the previous deadline
 * passes, so every delay in the sequence is measured from its own failure.
 */
#include "app/core/devices/dial_guard.h"

#include <gtest/gtest.h>

#include "core/log.h"

namespace quillomare::app::core::dial_guard::dial_guard_test {
namespace {

using namespace std::chrono_literals;

// Builds a new value on each call, so two peer(1) values must compare equal for the later lookups
// to find the record.
qc::Uuid peer(std::uint8_t b) {
    qc::Uuid u;
    u.bytes[0] = b;
    return u;
}

TEST(DialGuard, BackOffSequence) {
    qc::log::Capture capture;
    qc::ManualClock clock;
    BackoffMap map;
    const auto p = peer(1);
    EXPECT_FALSE(backing_off(map, p, clock.now()));

    const std::chrono::seconds expected[] = {5s, 15s, 45s, 120s, 300s, 300s, 300s};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(note_failure(map, p, clock.now()), i == 0) << i;
        EXPECT_EQ(map.at(p).failures, i + 1);
        // Stops 1 ms short of the deadline: after the first failure that is 4'999 ms, still
        // blocked.
        clock.advance(expected[i] - 1ms);
        EXPECT_TRUE(backing_off(map, p, clock.now())) << i;
        clock.advance(1ms);  // the deadline itself is no longer in the future
        EXPECT_FALSE(backing_off(map, p, clock.now())) << i;
        EXPECT_TRUE(capture.contains(log_target, fmt::format("dial failed — automatic reconnect backs off uuid={} "
                                                             "failures={} retry_in_secs={}",
                                                             p.to_string(), i + 1, expected[i].count())))
            << i;
    }

    // Other devices have their own record; clear starts the sequence again.
    EXPECT_FALSE(backing_off(map, peer(2), clock.now()));
    note_failure(map, p, clock.now());
    clear(map, p);
    EXPECT_FALSE(backing_off(map, p, clock.now()));
    EXPECT_TRUE(note_failure(map, p, clock.now()));
    EXPECT_EQ(map.at(p).deadline, clock.now() + 5s);
    clear(map, peer(9));  // no record, no effect
    EXPECT_EQ(map.size(), 1u);
}

TEST(DialGuard, CountSaturates) {
    qc::ManualClock clock;
    BackoffMap map;
    // One more increment would wrap the count to 0, and the delay would fall from 300 s back to 5
    // s.
    map[peer(1)] = {clock.now(), UINT32_MAX};
    EXPECT_FALSE(note_failure(map, peer(1), clock.now()));
    EXPECT_EQ(map.at(peer(1)).failures, UINT32_MAX);
    EXPECT_EQ(map.at(peer(1)).deadline, clock.now() + 300s);
    EXPECT_EQ(delay_for(0), 5s);
}

}  // namespace
}  // namespace quillomare::app::core::dial_guard::dial_guard_test

// The automatic update check's schedule: a peer with a newer build pulls it forward only
// when the last check is an hour old, and the first check counts from the start.

#include "app/core/base/state.h"
#include "app/core/service/updates.h"
#include "core/clock.h"
#include "core/log.h"

#include <gtest/gtest.h>

namespace quillomare::app::core {
namespace {

using namespace std::chrono_literals;
using quillomare::core::log::Capture;

struct Scheduled : ::testing::Test {
    quillomare::core::ManualClock clock;
    CoreState s;
    quillomare::core::MonoTime start;
    Scheduled() {
        s.clock = &clock;
        start = clock.now();
        // As the start-up leaves it.
        s.housekeeping.next_update_check = start + 86'400s;
        s.housekeeping.last_update_check = start;
    }
};

TEST_F(Scheduled, NewerPeerPullsForwardOnlyAfterAnHour) {
    Capture cap;
    clock.advance(30min);
    updates::pull_update_check_forward(s, 156);
    EXPECT_EQ(s.housekeeping.next_update_check, start + 86'400s);
    clock.advance(29min + 59s);
    updates::pull_update_check_forward(s, 156);
    EXPECT_EQ(s.housekeeping.next_update_check, start + 86'400s);
    clock.advance(1s);  // exactly an hour
    updates::pull_update_check_forward(s, 155);  // not newer
    updates::pull_update_check_forward(s, 100);
    EXPECT_EQ(s.housekeeping.next_update_check, start + 86'400s);
    updates::pull_update_check_forward(s, 156);
    EXPECT_EQ(s.housekeeping.next_update_check, clock.now());
    EXPECT_TRUE(cap.contains(updates::schedule_target, "a peer runs a newer build — update check pulled forward peer_build=156"));
}

TEST_F(Scheduled, TwoHoursAfterStartPullsForward) {
    clock.advance(2h);
    updates::pull_update_check_forward(s, 200);
    EXPECT_EQ(s.housekeeping.next_update_check, clock.now());
}

}  // namespace
}  // namespace quillomare::app::core

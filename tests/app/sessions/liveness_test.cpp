#include "app/sessions/liveness.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillomare::app::sessions::liveness::liveness_test {
namespace {

using namespace std::chrono_literals;

// Drives a Liveness with a manual clock, one tick every 5 s like the real timer.
struct Ticks {
    qc::ManualClock clock;
    Liveness live{clock.now(), clock.wall_now()};
    TickOutcome tick() { return live.on_tick(clock.now(), clock.wall_now()); }
    void next() { clock.advance(5s); }
};

TEST(Liveness, PingsCountFromOneOnAHealthyLink) {
    Ticks t;
    for (std::uint64_t seq = 1; seq <= 6; ++seq) {
        t.live.heard(t.clock.now());  // the peer keeps talking
        auto out = t.tick();
        ASSERT_EQ(out.ping_seq, seq);
        EXPECT_FALSE(out.probe_started);
        t.next();
    }
}

TEST(Liveness, SilentPeerIsGoneOnTheFirstTickPastTheWindow) {
    Ticks t;
    // Ticks at 0, 5, 10 and 15 s after the last packet still ping (15 s is "at most 15 s").
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(t.tick().ping_seq) << i;
        t.next();
    }
    auto out = t.tick();  // 20 s
    EXPECT_FALSE(out.ping_seq);
    EXPECT_FALSE(out.probe_expired);
}

TEST(Liveness, WallJumpProbesAndAnAnswerEndsTheProbe) {
    Ticks t;
    t.tick();
    t.next();
    t.clock.jump_wall(60s);
    t.live.heard(t.clock.now());
    auto out = t.tick();
    EXPECT_TRUE(out.probe_started);
    EXPECT_TRUE(out.ping_seq);
    EXPECT_TRUE(t.live.probe_pending());
    t.clock.advance(1s);
    t.live.heard(t.clock.now());  // the peer answered within 4 s
    EXPECT_FALSE(t.live.probe_pending());
    t.clock.advance(4s);
    out = t.tick();
    EXPECT_TRUE(out.ping_seq);
    EXPECT_FALSE(out.probe_started);
}

TEST(Liveness, ProbedPeerThatStaysSilentIsGoneAfterFourSeconds) {
    Ticks t;
    t.tick();
    t.next();
    t.clock.jump_wall(60s);
    t.live.heard(t.clock.now());
    ASSERT_TRUE(t.tick().probe_started);
    // Even though the peer spoke 5 s ago (inside the 15 s window), the probe has run out.
    t.next();
    auto out = t.tick();
    EXPECT_FALSE(out.ping_seq);
    EXPECT_TRUE(out.probe_expired);
}

TEST(Liveness, SmallOrBackwardWallStepsStartNoProbe) {
    Ticks t;
    t.tick();
    t.next();
    t.clock.jump_wall(10s);  // 15 s between ticks: not more than the threshold
    EXPECT_FALSE(t.tick().probe_started);
    t.next();
    t.clock.jump_wall(-3600s);
    EXPECT_FALSE(t.tick().probe_started);
    t.next();
    // Measured from the last tick's reading, not from the start.
    t.live.heard(t.clock.now());
    EXPECT_FALSE(t.tick().probe_started);
}

TEST(Liveness, ClockOffsetSaturatesForAnyPeerValue) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    constexpr auto umax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t now, sent;
        std::int64_t offset;
    } cases[] = {
        {1'000'000, 998'000, 2'000},
        {1'000'000, 1'002'000, -2'000},
        {5, 5, 0},
        {umax, 0, max},
        {0, umax, min},
        {0, std::uint64_t{1} << 63, min},
        {0, (std::uint64_t{1} << 63) - 1, -max},
        {std::uint64_t{1} << 63, 0, max},
        {(std::uint64_t{1} << 63) - 1, 0, max},
    };
    for (const auto& c : cases) EXPECT_EQ(clock_offset_ms(c.now, c.sent), c.offset) << c.now << " " << c.sent;
}

TEST(Liveness, RoundTripUsesOurSendInstantWhenTheSeqIsOurs) {
    qc::ManualClock clock;
    PingLog log;
    log.sent(7, clock.now());
    clock.advance(std::chrono::microseconds(400));
    // The echoed wall time is ignored for our own ping, even if the peer altered it.
    EXPECT_DOUBLE_EQ(pong_rtt_ms(log, 7, 0, clock.now(), 1'000), 0.4);
    // Taken once: a repeated pong falls back to the echoed time.
    EXPECT_DOUBLE_EQ(pong_rtt_ms(log, 7, 900, clock.now(), 1'000), 100.0);
    // A pong for a ping someone else queued (seq 0), and one from the future.
    EXPECT_DOUBLE_EQ(pong_rtt_ms(log, 0, 990, clock.now(), 1'000), 10.0);
    EXPECT_DOUBLE_EQ(pong_rtt_ms(log, 0, 5'000, clock.now(), 1'000), 0.0);
    EXPECT_DOUBLE_EQ(wall_rtt_ms(0, std::numeric_limits<std::uint64_t>::max()), 0.0);
}

TEST(Liveness, PingLogKeepsOnlyRecentPings) {
    qc::ManualClock clock;
    PingLog log;
    for (std::uint64_t seq = 1; seq <= 6; ++seq) log.sent(seq, clock.now());
    EXPECT_FALSE(log.take(1));
    EXPECT_FALSE(log.take(2));
    for (std::uint64_t seq = 3; seq <= 6; ++seq) EXPECT_TRUE(log.take(seq)) << seq;
}

}  // namespace
}  // namespace quillomare::app::sessions::liveness::liveness_test

// The receiver's statistics: the histogram's buckets and percentiles, and what a sequence of
// presentations does to freezes, intervals, repeats and strandings.

#include "app/extend/live_stats.h"

#include <gtest/gtest.h>

namespace quillomare::testing::live_stats_test {

using namespace quillomare::app::extend::live_stats;
using quillomare::platform::video::histogram::LatencyHistogram;
using namespace std::chrono_literals;

TEST(LatencyHistogram, BucketsArePowersOfTwoInSixteenths) {
    const std::pair<std::uint32_t, std::size_t> cases[] = {
        {0, 0}, {63, 63}, {64, 64}, {67, 64}, {68, 65}, {127, 79}, {128, 80}, {4'294'967'295u, 479},
    };
    for (const auto& [v, b] : cases) EXPECT_EQ(LatencyHistogram::bucket_of(v), b) << v;
}

TEST(LatencyHistogram, Percentiles) {
    LatencyHistogram h;
    EXPECT_EQ(h.percentile(50), std::nullopt);
    EXPECT_EQ(LatencyHistogram::ms_one_decimal(h.percentile(50)), -1.0);

    h.record(1234);
    EXPECT_EQ(h.percentile(50), 1234u);  // rank 1 of 1: the largest value
    EXPECT_EQ(h.percentile(1), 1234u);

    LatencyHistogram spread;
    for (std::uint32_t v = 1; v <= 100; ++v) spread.record(v);
    EXPECT_EQ(spread.percentile(50), 50u);  // exact below 64
    // Rank 95 falls in bucket 16·4 + ((95 >> 2) & 15) = 87, [92, 96): its middle is 94.
    EXPECT_EQ(spread.percentile(95), 94u);
    EXPECT_EQ(spread.percentile(99), 98u);   // the middle of [96, 100)
    EXPECT_EQ(spread.percentile(100), 100u);
    EXPECT_EQ(spread.total(), 5050u);

    // 44 million values: count × 99 overflows 32 bits, which would rank far too low.
    LatencyHistogram many;
    for (int i = 0; i < 43'500'000; ++i) many.record(10);
    for (int i = 0; i < 499'999; ++i) many.record(1000);
    many.record(5000);
    EXPECT_EQ(many.percentile(98), 10u);
    EXPECT_EQ(many.percentile(99), 1008u);  // the middle of [992, 1024)

    LatencyHistogram us;
    us.record_us(1'449'000ns);  // 1449 µs
    EXPECT_EQ(LatencyHistogram::ms_one_decimal(us.percentile(50)), 1.4);
    us.record_us(-5ms);  // a negative duration counts as 0
    EXPECT_EQ(us.percentile(1), 0u);
}

struct Presenter {
    qc::MonoTime t0 = qc::MonoTime{} + 1000s;
    Record r;
    Presenter() { r.frame_period = frame_period(60'000); }
    qc::MonoTime at(std::chrono::nanoseconds d) const { return t0 + d; }
    void arrive(std::uint64_t seq, std::chrono::nanoseconds d) { r.register_chunk(seq, at(d)); }
    void show(std::uint64_t seq, std::chrono::nanoseconds d) { r.note_present(at(d), seq, at(d), std::nullopt); }
};

TEST(LiveStats, FirstPresentationCountsNoFreezeAndNoInterval) {
    Presenter p;
    p.arrive(0, 0ms);
    p.show(0, 500ms);
    EXPECT_EQ(p.r.first_presented, p.at(500ms));
    EXPECT_EQ(p.r.window5->freezes_100ms, 0u);
    EXPECT_EQ(p.r.window5->interval.count(), 0u);
    EXPECT_EQ(p.r.presented_total, 1u);
    EXPECT_EQ(p.r.window1->presented, 1u);
    EXPECT_TRUE(p.r.pending.empty());
}

TEST(LiveStats, StallsAndFreezes) {
    Presenter p;
    p.arrive(0, 0ms);
    p.show(0, 0ms);
    // 120 ms later, with frame 1 waiting since the last presentation: a short freeze only.
    p.arrive(1, 10ms);
    EXPECT_EQ(p.r.waiting_for(p.at(120ms)), 110ms);
    p.show(1, 120ms);
    EXPECT_EQ(p.r.window5->freezes_100ms, 1u);
    EXPECT_EQ(p.r.window5->freezes_250ms, 0u);
    EXPECT_EQ(p.r.freeze_count, 0u);
    // Nothing pending: no stall at all.
    EXPECT_EQ(p.r.waiting_for(p.at(5s)), std::nullopt);
    // A frame waits 400 ms after the last presentation: one freeze of 400 ms.
    p.arrive(2, 130ms);
    p.show(2, 520ms);
    EXPECT_EQ(p.r.freeze_count, 1u);
    EXPECT_EQ(p.r.freeze_total, 390ms);
    EXPECT_EQ(p.r.window5->freezes_250ms, 1u);
    // The summary counts an ongoing stall too.
    p.arrive(3, 600ms);
    const auto s = p.r.freeze_summary(p.at(1600ms));
    EXPECT_EQ(s.freeze_count, 2u);
    EXPECT_EQ(s.freeze_total_ms, 390u + 1000u);
    EXPECT_EQ(s.freeze_max_ms, 1000u);
    EXPECT_EQ(p.r.freeze_count, 1u);
}

TEST(LiveStats, RepeatsOnlyAfterSixSmoothPresentationsAndNeverForLongGaps) {
    Presenter p;
    const auto period = p.r.frame_period;
    auto t = 0ns;
    std::uint64_t seq = 0;
    auto next = [&](std::chrono::nanoseconds gap) {
        t += gap;
        p.show(seq++, t);
    };
    next(0ns);
    for (int i = 0; i < 6; ++i) next(period);  // six smooth intervals
    EXPECT_EQ(p.r.smooth_run, 6u);
    EXPECT_EQ(p.r.window1->repeats, 0u);
    next(2 * period);  // one refresh shown twice
    EXPECT_EQ(p.r.window1->repeats, 1u);
    EXPECT_EQ(p.r.window5->repeats, 1u);
    EXPECT_EQ(p.r.window5->intervals_over_2x, 1u);
    for (int i = 0; i < 7; ++i) next(period);
    next(6 * period);  // a gap of six periods is not counted as repeats
    EXPECT_EQ(p.r.window1->repeats, 1u);
    EXPECT_EQ(p.r.smooth_run, 0u);
    next(3 * period);  // not smooth before it: nothing
    EXPECT_EQ(p.r.window1->repeats, 1u);
}

TEST(LiveStats, PresentationBeforeThePreviousWasDrawnIsStranded) {
    Presenter p;
    p.show(0, 0ms);
    EXPECT_EQ(p.r.window5->stranded, 0u);
    p.show(1, 16ms);
    EXPECT_EQ(p.r.window5->stranded, 1u);
    p.r.present_pending.reset();  // drawn
    p.show(2, 33ms);
    EXPECT_EQ(p.r.window5->stranded, 1u);
}

TEST(LiveStats, PendingListIsBoundedAndClearedUpToTheShownFrame) {
    Presenter p;
    for (std::uint64_t s = 0; s < 100; ++s) p.arrive(s, std::chrono::milliseconds(s));
    EXPECT_EQ(p.r.pending.size(), kPendingMax);
    p.arrive(99, 200ms);  // the same frame again: nothing new
    EXPECT_EQ(p.r.pending.size(), kPendingMax);
    p.show(40, 300ms);
    EXPECT_EQ(p.r.pending.size(), kPendingMax - 41);
    EXPECT_EQ(p.r.pending.front().first, 41u);
}

TEST(LiveStats, FramePeriodAndWindowSwap) {
    EXPECT_EQ(frame_period(60'000), std::chrono::nanoseconds(16'666'666));
    EXPECT_EQ(frame_period(1), std::chrono::nanoseconds(1'000'000'000'000LL / 24'000));
    EXPECT_EQ(frame_period(1'000'000), std::chrono::nanoseconds(1'000'000'000'000LL / 240'000));

    LiveStats stats(60'000, nullptr);
    EXPECT_EQ(stats.clock_offset_ms(), std::nullopt);
    stats.note_present(qc::MonoTime{} + 1s, 0, qc::MonoTime{} + 1s, 42);
    const auto w = stats.take_window(LiveStats::Window::One);
    EXPECT_EQ(w->presented, 1u);
    EXPECT_EQ(w->latency.percentile(50), 42u);
    EXPECT_EQ(stats.take_window(LiveStats::Window::One)->presented, 0u);
    EXPECT_EQ(stats.take_window(LiveStats::Window::Five)->presented, 1u);
}

}  // namespace quillomare::testing::live_stats_test

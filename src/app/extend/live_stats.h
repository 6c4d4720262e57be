#pragma once
// The live statistics of one receiver session, shared by the receiver task, the decode
// thread, the decoder's output and the UI's frame pump: the first-picture instants, the
// frames that arrived and wait to be shown, freezes, and two windows of figures (one second
// for the readout and the host, five seconds for the log report).

#include "app/core/base/clock_samples.h"
#include "platform/video/histogram.h"
#include "core/clock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillomare::app::extend::live_stats {

namespace qc = quillomare::core;
using platform::video::histogram::LatencyHistogram;
using Duration = std::chrono::nanoseconds;

inline constexpr std::size_t kPendingMax = 64;

struct StatsWindow {
    LatencyHistogram arrival_age;  // ms
    LatencyHistogram decode_wait;  // µs
    LatencyHistogram decode;       // µs
    LatencyHistogram convert;      // µs
    LatencyHistogram present_lag;  // µs
    LatencyHistogram upload;       // µs
    LatencyHistogram render;       // µs
    LatencyHistogram latency;      // ms
    LatencyHistogram interval;     // µs
    LatencyHistogram nack_to_key;  // ms
    std::int64_t arrival_age_max = 0;  // ms
    std::uint32_t presented = 0;
    std::uint32_t late_drops = 0;
    std::uint32_t drained = 0;
    std::uint32_t intervals_over_2x = 0;
    std::uint32_t repeats = 0;
    std::uint32_t freezes_100ms = 0;
    std::uint32_t freezes_250ms = 0;
    std::uint32_t stranded = 0;
};

struct FreezeSummary {
    std::uint64_t presented_total = 0;
    std::uint32_t freeze_count = 0;
    std::uint32_t freeze_total_ms = 0;
    std::uint32_t freeze_max_ms = 0;
};

// Everything behind the lock.
struct Record {
    std::optional<std::uint64_t> last_chunk_seq;
    std::optional<std::int64_t> min_age_ms;
    std::deque<std::pair<std::uint64_t, qc::MonoTime>> pending;
    Duration frame_period{};
    Duration freeze_total{};
    Duration freeze_max{};
    std::optional<qc::MonoTime> last_present;
    std::optional<qc::MonoTime> nack_since;
    std::optional<qc::MonoTime> present_pending;
    Duration upload{};
    std::optional<qc::MonoTime> first_arrived, first_decoded, first_presented;
    std::unique_ptr<StatsWindow> window5 = std::make_unique<StatsWindow>();
    std::unique_ptr<StatsWindow> window1 = std::make_unique<StatsWindow>();
    std::uint64_t presented_total = 0;
    std::uint32_t smooth_run = 0;
    std::uint32_t freeze_count = 0;

    // The stall: time since the later of the oldest pending frame's reference instant and
    // the last presentation; none when nothing is pending.
    std::optional<Duration> waiting_for(qc::MonoTime now) const;
    // A picture was shown at `now`.
    void note_present(qc::MonoTime now, std::uint64_t frame_seq, qc::MonoTime published_at,
                      std::optional<std::int64_t> latency_ms);
    FreezeSummary freeze_summary(qc::MonoTime now) const;
    // A chunk of `frame_seq` arrived with reference instant `ref`: a frame to wait for.
    void register_chunk(std::uint64_t frame_seq, qc::MonoTime ref);
    // Both windows at once, for the figures that go into both.
    template <class F>
    void both(F&& f) {
        f(*window1);
        f(*window5);
    }
};

// 10^12 / clamp(fps_mhz, 24000, 240000) nanoseconds.
Duration frame_period(std::uint32_t fps_mhz);

class LiveStats {
public:
    LiveStats(std::uint32_t fps_mhz, core::SharedClockSamples clock);

    // The peer's clock offset (ms), when known.
    std::optional<std::int64_t> clock_offset_ms() const;

    // The record under the lock: `with([](Record& r) { ... })`. Never wait inside.
    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(record_);
    }

    void note_present(qc::MonoTime now, std::uint64_t frame_seq, qc::MonoTime published_at,
                      std::optional<std::int64_t> latency_ms);
    std::optional<Duration> waiting_for(qc::MonoTime now);
    FreezeSummary freeze_summary(qc::MonoTime now);
    enum class Window { One, Five };
    // Moves the window out, leaving an empty one.
    std::unique_ptr<StatsWindow> take_window(Window which);

private:
    core::SharedClockSamples clock_;
    std::mutex mutex_;
    Record record_;
};

using SharedLiveStats = std::shared_ptr<LiveStats>;

// The figures of the five-second report that live outside the windows.
struct ReportExtras {
    std::uint64_t skipped_total = 0;
    std::uint64_t nacks_total = 0;
    std::int64_t decoded_age_avg_ms = -1;
    std::int64_t decoded_age_max_ms = -1;
    std::uint32_t au_q_max = 0;
};

// Logs "extend receiver present counts (per 5 s)" with its fields in order.
void log_present_counts(const StatsWindow& w5, const ReportExtras& extras);

}  // namespace quillomare::app::extend::live_stats

#include "app/extend/live_stats.h"

#include "core/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillomare::app::extend::live_stats {
namespace {

using platform::video::histogram::saturated_ms;

qc::log::Logger receiver_log() {
    static auto log = qc::log::get("quillomare_app::extend::receiver");
    return log;
}

std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

Duration frame_period(std::uint32_t fps_mhz) {
    return Duration{1'000'000'000'000LL / std::clamp<std::uint32_t>(fps_mhz, 24'000, 240'000)};
}

std::optional<Duration> Record::waiting_for(qc::MonoTime now) const {
    if (pending.empty()) return std::nullopt;
    qc::MonoTime since = pending.front().second;
    if (last_present && *last_present > since) since = *last_present;
    return now - since;
}

void Record::register_chunk(std::uint64_t frame_seq, qc::MonoTime ref) {
    if (last_chunk_seq == frame_seq) return;
    last_chunk_seq = frame_seq;
    if (pending.size() < kPendingMax) pending.emplace_back(frame_seq, ref);
}

void Record::note_present(qc::MonoTime now, std::uint64_t frame_seq, qc::MonoTime published_at,
                          std::optional<std::int64_t> latency_ms) {
    const bool shown_before = first_presented.has_value();
    if (!shown_before) first_presented = now;
    ++presented_total;
    both([](StatsWindow& w) { ++w.presented; });
    window5->present_lag.record_us(now - published_at);
    if (latency_ms) {
        const auto l = clamp_u32(*latency_ms);
        both([l](StatsWindow& w) { w.latency.record(l); });
    }
    if (shown_before) {
        if (const auto w = waiting_for(now)) {
            if (*w > std::chrono::milliseconds(100)) ++window5->freezes_100ms;
            if (*w > std::chrono::milliseconds(250)) {
                ++window5->freezes_250ms;
                ++freeze_count;
                freeze_total += *w;
                freeze_max = std::max(freeze_max, *w);
            }
        }
    }
    while (!pending.empty() && pending.front().first <= frame_seq) pending.pop_front();
    if (last_present) {
        const Duration interval = now - *last_present;
        window5->interval.record_us(interval);
        if (interval >= 2 * frame_period) ++window5->intervals_over_2x;
        const std::uint32_t old = smooth_run;
        smooth_run = interval * 2 <= frame_period * 5 ? old + 1 : 0;
        if (old >= 6 && interval < 6 * frame_period && frame_period.count() > 0) {
            const double periods = static_cast<double>(interval.count()) / static_cast<double>(frame_period.count());
            std::uint32_t repeats = clamp_u32(std::llround(periods));
            if (repeats != 0) --repeats;
            both([repeats](StatsWindow& w) { w.repeats += repeats; });
        }
    }
    last_present = now;
    const bool was_pending = present_pending.has_value();
    present_pending = now;
    upload = Duration{0};
    if (was_pending) ++window5->stranded;
}

FreezeSummary Record::freeze_summary(qc::MonoTime now) const {
    std::uint32_t count = freeze_count;
    Duration total = freeze_total, longest = freeze_max;
    if (first_presented) {
        if (const auto w = waiting_for(now); w && *w > std::chrono::milliseconds(250)) {
            ++count;
            total += *w;
            longest = std::max(longest, *w);
        }
    }
    return {presented_total, count, saturated_ms(total), saturated_ms(longest)};
}

LiveStats::LiveStats(std::uint32_t fps_mhz, core::SharedClockSamples clock) : clock_(std::move(clock)) {
    record_.frame_period = frame_period(fps_mhz);
}

std::optional<std::int64_t> LiveStats::clock_offset_ms() const {
    return clock_ ? clock_->min_offset_ms() : std::nullopt;
}

void LiveStats::note_present(qc::MonoTime now, std::uint64_t frame_seq, qc::MonoTime published_at,
                             std::optional<std::int64_t> latency_ms) {
    with([&](Record& r) { r.note_present(now, frame_seq, published_at, latency_ms); });
}

std::optional<Duration> LiveStats::waiting_for(qc::MonoTime now) {
    return with([&](Record& r) { return r.waiting_for(now); });
}

FreezeSummary LiveStats::freeze_summary(qc::MonoTime now) {
    return with([&](Record& r) { return r.freeze_summary(now); });
}

std::unique_ptr<StatsWindow> LiveStats::take_window(Window which) {
    auto fresh = std::make_unique<StatsWindow>();  // allocated outside the lock
    return with([&](Record& r) {
        auto& slot = which == Window::One ? r.window1 : r.window5;
        std::swap(slot, fresh);
        return std::move(fresh);
    });
}

void log_present_counts(const StatsWindow& w, const ReportExtras& x) {
    using H = LatencyHistogram;
    const auto ms1 = [](const H& h, std::uint32_t p) { return H::ms_one_decimal(h.percentile(p)); };
    const auto whole = [](const H& h, std::uint32_t p) { return H::or_minus_one(h.percentile(p)); };
    const auto max1 = [](const H& h) { return h.empty() ? -1.0 : H::ms_one_decimal(h.max()); };
    receiver_log()->info(
        "extend receiver present counts (per 5 s) presented={} late_drops={} drained={} skipped_total={} "
        "nacks_total={} arrival_age_ms={} arrival_age_p95_ms={} arrival_age_max_ms={} decode_wait_ms={} "
        "decode_wait_p95_ms={} decode_ms={} decode_p95_ms={} convert_ms={} convert_p95_ms={} "
        "decoded_age_avg_ms={} decoded_age_max_ms={} present_lag_ms={} present_lag_p95_ms={} "
        "present_lag_max_ms={} upload_ms={} upload_p95_ms={} render_ms={} render_p95_ms={} vblank_wait_ms={} "
        "lat_ms={} lat_p95_ms={} interval_ms={} interval_p95_ms={} interval_p99_ms={} interval_max_ms={} "
        "intervals_over_2x={} repeats={} freezes_100ms={} freezes_250ms={} nack_to_idr_ms={} stranded={} "
        "au_q_max={}",
        w.presented, w.late_drops, w.drained, x.skipped_total, x.nacks_total, whole(w.arrival_age, 50),
        whole(w.arrival_age, 95), w.arrival_age.empty() ? -1 : w.arrival_age_max, ms1(w.decode_wait, 50),
        ms1(w.decode_wait, 95), ms1(w.decode, 50), ms1(w.decode, 95), ms1(w.convert, 50), ms1(w.convert, 95),
        x.decoded_age_avg_ms, x.decoded_age_max_ms, ms1(w.present_lag, 50), ms1(w.present_lag, 95),
        max1(w.present_lag), ms1(w.upload, 50), ms1(w.upload, 95), ms1(w.render, 50), ms1(w.render, 95), -1,
        whole(w.latency, 50), whole(w.latency, 95), ms1(w.interval, 50), ms1(w.interval, 95),
        ms1(w.interval, 99), max1(w.interval), w.intervals_over_2x, w.repeats, w.freezes_100ms, w.freezes_250ms,
        w.nack_to_key.empty() ? -1 : std::int64_t{w.nack_to_key.max()}, w.stranded, x.au_q_max);
}

}  // namespace quillomare::app::extend::live_stats

/*
 * Turns backlog and round-trip readings into encoder rates. Each tick first files a new round-trip
 * sample, which decides whether the trip counts as up, and then adds itself to a window; the
 * twentieth tick has the window judged, and the rate steps down, steps up or stays. The rate from
 * before the first step down is remembered, so that it can return at once when a severe spike
 * ends. Bytes have to be added between ticks, because the window's sum decides whether the stream
 * was busy enough to blame. The class holds no lock, so its calls must come one at a time.
 */
#include "app/extend/governor.h"

#include "core/log.h"

#include <algorithm>
#include <limits>

namespace quillomare::app::extend::governor {
namespace {

qc::log::Logger log() {
    static auto l = qc::log::get("quillomare_app::extend::host::real_host");
    return l;
}

}  // namespace

// A ceiling of 18,000,000 gives 2,250,000; one of 8,000,000 gives 1,500,000, as its eighth is
// lower; one of 1,000,000 gives itself.
std::uint32_t floor_bps(std::uint32_t ceiling_bps) {
    return std::min(std::max(kFloorBps, ceiling_bps / 8), ceiling_bps);
}

Governor::Governor(std::uint32_t base_bps)
    : base_bps_(base_bps),
      ceiling_bps_(std::max<std::uint32_t>(base_bps, 8)),
      current_bps_(ceiling_bps_),
      reported_bps_(base_bps) {}

// Stops at the largest value instead of wrapping, since a wrapped sum would make a busy window
// look idle.
void Governor::add_bytes(std::uint64_t bytes) {
    window_bytes_ = bytes > std::numeric_limits<std::uint64_t>::max() - window_bytes_
                        ? std::numeric_limits<std::uint64_t>::max()
                        : window_bytes_ + bytes;
}

void Governor::take_sample(std::uint64_t s) {
    if (samples_ < kSampleWindow) {
        ++samples_;
        cur_min_ = cur_min_ ? std::min(*cur_min_, s) : s;
    } else {
        // The minimum of the finished block stays beside the running one, so a low trip is
        // remembered for 60 to 120 samples, and a lasting rise in time becomes the new base.
        prev_min_ = cur_min_;
        samples_ = 1;
        cur_min_ = s;
    }
    std::uint64_t b = prev_min_ ? std::min(*prev_min_, *cur_min_) : *cur_min_;
    b = std::max<std::uint64_t>(b, 1);
    // With a base of 20 ms a sample is high from 81 ms; with a base of 5 ms the second test
    // decides, at 45 ms.
    const bool high = s > 4 * b && s >= b + 40;
    if (high) {
        const std::uint64_t severe_level = std::max(kSevereMs, 8 * b);
        // A spike is severe only while every sample since its first has been; one milder sample
        // demotes it for the rest of the streak.
        severe_ = s >= severe_level && (high_streak_ == 0 || severe_);
        ++high_streak_;
        if (high_streak_ >= (severe_ ? 2u : 3u)) rtt_up_ = true;
        rtt_fresh_ = rtt_up_;
    } else {
        if (severe_ && rtt_up_) stall_ended_ = true;
        high_streak_ = 0;
        severe_ = rtt_up_ = rtt_fresh_ = false;
    }
}

void Governor::apply(std::uint32_t bps, std::vector<std::uint32_t>& out) {
    if (bps < reported_bps_) rtt_fresh_ = false;  // a step down answers one rise
    reported_bps_ = bps;
    log()->info("extend bitrate stepped (ADR-105: video sacrifices itself first) bps={} base_bps={}", bps, base_bps_);
    out.push_back(bps);
}

void Governor::evaluate(std::vector<std::uint32_t>& out) {
    const std::uint32_t floor = floor_bps(ceiling_bps_);
    const std::uint32_t cooldown_before = cooldown_;
    if (cooldown_ != 0) --cooldown_;
    backlogged_windows_ = backlogged_ticks_ >= kBackloggedTicks ? backlogged_windows_ + 1 : 0;

    bool ask_down = false;
    bool held_now = false;
    if (window_rtt_up_) {
        const bool busy = window_bytes_ >= (std::uint64_t{floor} + 7) / 8;  // bytes × 8 ≥ floor
        if (busy && window_rtt_fresh_) ask_down = true;
        if (!busy && window_rtt_fresh_ && current_bps_ > floor) {
            held_now = true;
            if (!held_) held_log_ = true;
        }
    }
    held_ = held_now;

    if (backlogged_windows_ >= kBackloggedWindows || ask_down) {
        good_windows_ = 0;
        const std::uint32_t next = std::max(current_bps_ - current_bps_ / 4, floor);
        // A step sets the cooldown, which blocks the next window, so two steps down are at least
        // two windows apart: 18,000,000, then 13,500,000, then 10,125,000.
        if (cooldown_before == 0 && next != current_bps_) {
            backlogged_windows_ = 0;
            // Only the first step of a descent saves the rate, so a restore undoes all its
            // quarters together.
            if (!saved_bps_) saved_bps_ = current_bps_;
            current_bps_ = next;
            cooldown_ = 1;
            apply(next, out);
        }
    } else if (backlogged_ticks_ == 0 && !window_rtt_up_ && current_bps_ < ceiling_bps_) {
        if (++good_windows_ == kCalmWindows) {
            good_windows_ = 0;
            const std::uint64_t raised = std::uint64_t{current_bps_} + std::max<std::uint32_t>(current_bps_ / 4, 1);
            const auto next = static_cast<std::uint32_t>(std::min<std::uint64_t>(raised, ceiling_bps_));
            if (next != current_bps_) {
                current_bps_ = next;
                if (saved_bps_ && next >= *saved_bps_) saved_bps_.reset();
                apply(next, out);
            }
        }
    } else {
        good_windows_ = 0;
    }

    ticks_ = 0;
    backlogged_ticks_ = 0;
    window_rtt_up_ = window_rtt_fresh_ = false;
    window_bytes_ = 0;
}

std::vector<std::uint32_t> Governor::tick(const Tick& t) {
    std::vector<std::uint32_t> out;
    // 1. A new round-trip sample.
    if (t.rtt_samples != 0 && t.rtt_samples != rtt_seen_) {
        rtt_seen_ = t.rtt_samples;
        take_sample(t.rtt_ms);
    }
    // 2. This tick in the window.
    ++ticks_;
    if (t.backlog_frames >= kBackloggedFrames) ++backlogged_ticks_;
    if (rtt_up_) {
        window_rtt_up_ = true;
        if (rtt_fresh_) window_rtt_fresh_ = true;
    }
    // 3. Once a second, the window's verdict.
    if (ticks_ >= kTicksPerWindow) evaluate(out);
    // 4. The held line, once per held episode.
    if (held_log_) {
        held_log_ = false;
        log()->info("extend bitrate held: RTT is up but the stream is idle (ADR-228) bps={}", reported_bps_);
    }
    // 5. A severe spike that ended was the wire, not the video: the rate of before comes back.
    if (stall_ended_) {
        stall_ended_ = false;
        std::optional<std::uint32_t> taken;
        // Within 15 seconds of the last restore the saved rate is dropped unused, and the rate
        // climbs back only through calm windows.
        if (!last_restore_ || t.now - *last_restore_ >= kRestoreSpacing) taken = saved_bps_;
        saved_bps_.reset();
        if (taken && *taken > current_bps_) {
            current_bps_ = std::min(*taken, ceiling_bps_);
            cooldown_ = 1;
            good_windows_ = 0;
            last_restore_ = t.now;
            reported_bps_ = current_bps_;
            log()->info("extend bitrate restored (ADR-155: the wire stalled — the rate was not the cause) bps={} "
                        "base_bps={}",
                        current_bps_, base_bps_);
            out.push_back(current_bps_);
        }
    }
    return out;
}

}  // namespace quillomare::app::extend::governor

/*
 * Measures silence and probe deadlines on the monotonic clock, and uses the wall clock to spot
 * forward jumps and to compare with times a peer sent. on_tick hands out a ping number, the caller
 * records the sent ping in PingLog, and the pong's number leads pong_rtt_ms back to that instant.
 * Nothing here locks, so calls on one object must be serialised.
 */
#include "app/sessions/liveness.h"

#include <limits>

namespace quillomare::app::sessions::liveness {

Liveness::Liveness(qc::MonoTime start, qc::WallTime wall_start, Timing timing)
    : timing_(timing), last_heard_(start), last_wall_(wall_start) {}

void Liveness::heard(qc::MonoTime now) {
    last_heard_ = now;
    probe_deadline_.reset();
}

TickOutcome Liveness::on_tick(qc::MonoTime now, qc::WallTime wall_now) {
    TickOutcome out;
    // A wall clock that went backwards never starts a probe.
    if (wall_now > last_wall_ && wall_now - last_wall_ > timing_.wall_jump && !probe_deadline_) {
        // With the default timings, a tick 5 s later finds this 4 s deadline passed unless heard()
        // cleared it.
        probe_deadline_ = now + timing_.probe_reply;
        out.probe_started = true;
    }
    last_wall_ = wall_now;
    const bool probe_expired = probe_deadline_ && now >= *probe_deadline_;
    // Exactly 15 s of silence still earns a ping with the default window; a probe fails as soon as
    // its deadline is reached.
    if (now - last_heard_ <= timing_.window && !probe_expired) {
        out.ping_seq = ++ping_count_;
    } else {
        out.probe_expired = probe_expired;
    }
    return out;
}

void PingLog::sent(std::uint64_t seq, qc::MonoTime at) {
    // The fifth ping overwrites the oldest slot, answered or not.
    slots_[next_] = Slot{seq, at};
    next_ = (next_ + 1) % slots_.size();
}

std::optional<qc::MonoTime> PingLog::take(std::uint64_t seq) {
    for (auto& slot : slots_) {
        if (slot.at && slot.seq == seq) {
            auto at = slot.at;
            slot.at.reset();
            return at;
        }
    }
    return std::nullopt;
}

std::int64_t clock_offset_ms(std::uint64_t now_ms, std::uint64_t sent_at_ms) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (now_ms >= sent_at_ms) {
        const std::uint64_t d = now_ms - sent_at_ms;
        return d > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(d);
    }
    const std::uint64_t d = sent_at_ms - now_ms;  // peer's clock is ahead
    // The minimum's magnitude is max + 1, hence the bound. For d = 5, 0 - d wraps to 2^64 - 5,
    // which converts to -5.
    return d > max + 1 ? std::numeric_limits<std::int64_t>::min()
                       : static_cast<std::int64_t>(0 - d);  // two's complement of d, within range
}

double wall_rtt_ms(std::uint64_t now_ms, std::uint64_t sent_at_ms) {
    return now_ms >= sent_at_ms ? static_cast<double>(now_ms - sent_at_ms) : 0.0;
}

double pong_rtt_ms(PingLog& log, std::uint64_t seq, std::uint64_t sent_at_ms, qc::MonoTime now,
                   std::uint64_t now_ms) {
    if (auto at = log.take(seq)) {
        const auto d = now - *at;
        if (d.count() < 0) return 0.0;
        return std::chrono::duration<double, std::milli>(d).count();
    }
    return wall_rtt_ms(now_ms, sent_at_ms);
}

}  // namespace quillomare::app::sessions::liveness

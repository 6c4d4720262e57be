#pragma once
// The session runner's keep-alive rules as plain steps over injected instants: when to
// ping, when a silent peer counts as gone, the probe after a wall-clock jump, and the
// arithmetic on ping and pong times.

#include "core/clock.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quillomare::app::sessions::liveness {

namespace qc = quillomare::core;

struct Timing {
    std::chrono::nanoseconds tick = std::chrono::seconds(5);
    std::chrono::nanoseconds window = std::chrono::seconds(15);      // silence allowed
    std::chrono::nanoseconds wall_jump = std::chrono::seconds(15);   // larger forward jump: probe
    std::chrono::nanoseconds probe_reply = std::chrono::seconds(4);  // time the probed peer has
};

struct TickOutcome {
    bool probe_started = false;
    // The ping to send (its seq), or none when the session has timed out.
    std::optional<std::uint64_t> ping_seq;
    bool probe_expired = false;  // meaningful when timed out
};

class Liveness {
public:
    Liveness(qc::MonoTime start, qc::WallTime wall_start, Timing timing = {});

    // Any packet from the peer: the session is alive and a pending probe is answered.
    void heard(qc::MonoTime now);

    TickOutcome on_tick(qc::MonoTime now, qc::WallTime wall_now);

    bool probe_pending() const { return probe_deadline_.has_value(); }
    const Timing& timing() const { return timing_; }

private:
    Timing timing_;
    std::uint64_t ping_count_ = 0;
    qc::MonoTime last_heard_;
    qc::WallTime last_wall_;
    std::optional<qc::MonoTime> probe_deadline_;
};

// Remembers when our recent pings left, by seq, on the monotonic clock, so a round trip
// does not depend on the wall clock (which may be stepped) or on what the peer echoes.
class PingLog {
public:
    void sent(std::uint64_t seq, qc::MonoTime at);
    // The send instant of `seq`, forgotten once taken.
    std::optional<qc::MonoTime> take(std::uint64_t seq);

private:
    struct Slot {
        std::uint64_t seq = 0;
        std::optional<qc::MonoTime> at;
    };
    std::array<Slot, 4> slots_{};
    std::size_t next_ = 0;
};

// This computer's Unix milliseconds minus the peer's `sent_at_ms`, saturated to i64.
std::int64_t clock_offset_ms(std::uint64_t now_ms, std::uint64_t sent_at_ms);

// Round trip from an echoed wall time: now minus sent, 0 when that is negative.
double wall_rtt_ms(std::uint64_t now_ms, std::uint64_t sent_at_ms);

// Round trip of a pong: from our own send instant when the seq is one of our pings,
// otherwise (a ping someone else queued on the session) from the echoed wall time.
double pong_rtt_ms(PingLog& log, std::uint64_t seq, std::uint64_t sent_at_ms, qc::MonoTime now,
                   std::uint64_t now_ms);

}  // namespace quillomare::app::sessions::liveness

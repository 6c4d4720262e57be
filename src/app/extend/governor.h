#pragma once
// The host's bit-rate governor, run on each 50 ms tick of the host task: it watches the
// sender's backlog and the control session's round trip against its recent floor, lowers
// the encoder's target by quarters when either stays up, raises it again by quarters after
// calm seconds, holds it while the round trip is up but the stream idle, and puts back the
// rate of before when a severe round-trip spike was a stall of the network, not the video.
// Pure: the caller hands in the backlog, the newest round-trip reading and the time, and
// sends the rates it returns to the pipeline.

#include "core/clock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillomare::app::extend::governor {

namespace qc = quillomare::core;

inline constexpr std::uint32_t kTicksPerWindow = 20;
inline constexpr std::uint64_t kBackloggedFrames = 3;
inline constexpr std::uint32_t kBackloggedTicks = 5;
inline constexpr std::uint32_t kBackloggedWindows = 3;
inline constexpr std::uint32_t kCalmWindows = 4;
inline constexpr std::uint32_t kSampleWindow = 60;
inline constexpr std::uint32_t kFloorBps = 1'500'000;
inline constexpr std::uint64_t kSevereMs = 500;
inline constexpr std::chrono::seconds kRestoreSpacing{15};

// One tick's inputs.
struct Tick {
    std::uint64_t backlog_frames = 0;
    std::uint64_t rtt_samples = 0;  // LinkStats: 0 before the first sample
    std::uint64_t rtt_ms = 0;
    qc::MonoTime now{};
};

// The lowest rate the governor asks for under a ceiling: 1.5 Mbit/s or an eighth of the
// ceiling, whichever is higher, never above the ceiling.
std::uint32_t floor_bps(std::uint32_t ceiling_bps);

class Governor {
public:
    explicit Governor(std::uint32_t base_bps);

    // Bytes of a frame fully queued for the wire.
    void add_bytes(std::uint64_t bytes);
    // One tick; the rates to send to the pipeline, in order (mostly none).
    std::vector<std::uint32_t> tick(const Tick& t);

    std::uint32_t base_bps() const { return base_bps_; }
    std::uint32_t ceiling_bps() const { return ceiling_bps_; }
    std::uint32_t current_bps() const { return current_bps_; }
    std::uint32_t reported_bps() const { return reported_bps_; }
    bool rtt_up() const { return rtt_up_; }

private:
    void take_sample(std::uint64_t s);
    void evaluate(std::vector<std::uint32_t>& out);
    void apply(std::uint32_t bps, std::vector<std::uint32_t>& out);

    std::uint32_t base_bps_;
    std::uint32_t ceiling_bps_;
    std::uint32_t current_bps_;
    std::uint32_t reported_bps_;
    std::optional<std::uint32_t> saved_bps_;

    std::uint32_t ticks_ = 0;
    std::uint32_t backlogged_ticks_ = 0;
    bool window_rtt_up_ = false;
    bool window_rtt_fresh_ = false;
    std::uint64_t window_bytes_ = 0;
    std::uint32_t backlogged_windows_ = 0;
    std::uint32_t cooldown_ = 0;
    std::uint32_t good_windows_ = 0;
    bool held_ = false;
    bool held_log_ = false;

    std::uint64_t rtt_seen_ = 0;
    std::uint32_t samples_ = 0;
    std::optional<std::uint64_t> cur_min_, prev_min_;
    std::uint32_t high_streak_ = 0;
    bool severe_ = false;
    bool rtt_up_ = false;
    bool rtt_fresh_ = false;
    bool stall_ended_ = false;
    std::optional<qc::MonoTime> last_restore_;
};

}  // namespace quillomare::app::extend::governor

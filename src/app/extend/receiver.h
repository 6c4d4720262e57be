#pragma once
// The receiving end of one extend session's video connection: chunks put back into whole
// frames, frames handed to the decode thread (or, without a stream configuration, shown as
// the synthetic stream's solid colours), key frames asked for after losses and stalls, the
// first-picture marks and the picture state reported to the core, the per-second figures
// for the window and the host, and the session's end with its reason.
//
// `Stream` is the logic, driven by packets and ticks with an injected clock; `run_receiver`
// is the task that drives it from the connection and a 250 ms ticker.

#include "app/core/base/clock_samples.h"
#include "app/core/base/events.h"
#include "app/extend/decode.h"
#include "app/extend/frame.h"
#include "app/extend/frame_slot.h"
#include "app/extend/live_stats.h"
#include "core/clock.h"
#include "core/protocol/packet.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillomare::app::extend::receiver {

namespace qc = quillomare::core;
namespace events = quillomare::app::core::events;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration kTick = std::chrono::milliseconds(250);
inline constexpr Duration kKeyRepeat = std::chrono::milliseconds(250);
inline constexpr Duration kStallNack = std::chrono::milliseconds(500);
inline constexpr Duration kStopped = std::chrono::seconds(2);
inline constexpr Duration kStallEnd = std::chrono::seconds(10);
inline constexpr Duration kAgeCorrectionCap = std::chrono::seconds(10);

// Marks this side sets.
inline constexpr std::uint8_t kMarkFirstArrived = 8;
inline constexpr std::uint8_t kMarkFirstDecoded = 9;
inline constexpr std::uint8_t kMarkFirstPresented = 10;

// What the receiver needs besides the session's own arguments: the process's frame slot,
// the decoders, the clock, and the link of this side.
struct Context {
    std::shared_ptr<frame_slot::FrameSlot> slot;
    decode::DecoderFactory decoders;  // none: the platform's
    const qc::Clock* clock = &qc::system_clock();
    std::optional<qc::LinkKind> link;  // none: classified from the local address
};

struct StreamOptions {
    qc::Uuid peer{};
    core::SharedClockSamples clock;
    events::Sender events;
    net::queue::Sender<qc::Packet> outbound;  // VideoNack and VideoStats, never waited for
    std::uint32_t fps_mhz = 60'000;
    bool host_wants_stats = true;
    qc::LinkKind link = qc::LinkKind::Unknown;
    Context env;
};

class Stream {
public:
    // The core events of one step, in order, each with whether it waits for room.
    struct Effects {
        std::vector<std::pair<events::CoreEvent, bool>> events;
        bool end = false;  // the task ends after these events
        void wait(events::CoreEvent e) { events.emplace_back(std::move(e), true); }
        void offer(events::CoreEvent e) { events.emplace_back(std::move(e), false); }
    };

    explicit Stream(StreamOptions options);
    // The end steps: the pipe dropped, the summary logged, the current statistics cleared.
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void on_packet(qc::Packet& packet, Effects& fx);
    void on_tick(Effects& fx);
    // The inbound stream ended.
    void on_closed(Effects& fx);

    const live_stats::SharedLiveStats& stats() const { return stats_; }
    std::uint64_t lost() const { return reassembler_.lost(); }
    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t nacks() const { return nacks_; }
    bool waiting_for_key() const { return waiting_for_key_; }
    bool has_pipe() const { return pipe_ != nullptr; }
    decode::DecodePipe* pipe() { return pipe_.get(); }

private:
    void on_config(const qc::packet::VideoConfig& config, Effects& fx);
    void on_frame(qc::packet::VideoFrame& chunk, Effects& fx);
    void request_key(std::uint64_t frame_seq, qc::MonoTime at);
    void fail(std::string reason, Effects& fx);
    void note_break(frame::ChunkOutcome outcome, const qc::packet::VideoFrame& chunk, qc::MonoTime now);
    void drop_pipe();
    qc::MonoTime now() const { return opt_.env.clock->now(); }

    StreamOptions opt_;
    live_stats::SharedLiveStats stats_;
    std::unique_ptr<decode::DecodePipe> pipe_;
    std::optional<std::uint64_t> slot_opening_;
    std::shared_ptr<frame::BufferShelf> shelf_ = std::make_shared<frame::BufferShelf>();
    frame::Reassembler reassembler_{shelf_};
    qc::MonoTime started_;

    std::uint64_t lost_at_last_nack_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t nacks_ = 0;
    std::uint64_t last_seq_seen_ = 0;
    bool waiting_for_key_ = true;
    qc::MonoTime last_nack_;
    bool frozen_ = false;

    std::uint64_t frames_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t bytes_ = 0;
    qc::MonoTime window_start_;
    qc::MonoTime last_log_;
    std::optional<qc::MonoTime> first_arrived_, first_decoded_, first_presented_;

    // Broken chunks are logged at most once a second, with how many went unlogged.
    std::optional<qc::MonoTime> last_break_log_;
    std::uint64_t breaks_unlogged_ = 0;
};

// The receiver task: runs until the stream ends (Goodbye or the connection's end, a stall
// of 10 s, a decoder that cannot go on) or the task is aborted, and reports to the core.
asio::awaitable<void> run_receiver(qc::Uuid peer, std::optional<asio::ip::address> local_address,
                                   core::SharedClockSamples clock, events::Sender events,
                                   net::SessionPtr connection, std::uint32_t fps_mhz, bool host_wants_stats,
                                   Context env);

}  // namespace quillomare::app::extend::receiver

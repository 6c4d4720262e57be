#pragma once
// An established session: after the handshake, a write pump and a read pump move packets
// between the connection and in-process queues.
//
// Sending: put packets into queue A or B. The write pump serves A strictly first; B only
// when A has nothing ready. Dropping every sender of queue A makes the pump write what is
// still queued, then `Goodbye`, and shut down its sending direction.
// Receiving: take packets from `inbound`; it reports closed once the read pump has ended
// and the packets already read were taken.
// Dropping the `Session` ends both pumps.

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/clock.h"
#include "core/protocol/packet.h"
#include "net/noise.h"
#include "net/queue.h"

namespace quillomare::net::session {

inline constexpr std::size_t queue_a_capacity = 256;
inline constexpr std::size_t queue_b_capacity = 64;
inline constexpr std::size_t inbound_capacity = 256;
inline constexpr std::size_t read_buffer_len = 256 * 1024;
// Undecodable packets in a row that a session survives.
inline constexpr std::uint32_t max_unreadable_in_a_row = 32;

using PacketSender = queue::Sender<core::Packet>;
using PacketReceiver = queue::Receiver<core::Packet>;

// Send timing of a video connection, shared by the write pump (which fills the windows) and
// the video sender and statistics (which fill the slots and take the windows).
struct VideoSendTiming {
    static constexpr std::size_t slot_count = 32;

    struct CurrentFrame {
        std::uint64_t frame_seq = 0;
        std::optional<std::chrono::nanoseconds> accumulated;
    };
    struct Slot {
        std::uint64_t frame_seq = 0;
        std::optional<core::MonoTime> queued_at;
    };

    explicit VideoSendTiming(const core::Clock& clock = core::system_clock()) : clock(&clock) {}

    // The clock of every instant in this record.
    const core::Clock* clock;

    std::mutex mutex;  // guards everything below
    CurrentFrame current;
    std::array<Slot, slot_count> slots;
    // Durations in microseconds, saturated to 32 bits: whole-frame write times, and the
    // times from queuing a frame to the end of its last write. Each keeps the newest
    // `window_cap` entries: a sender that never takes them (the synthetic stream) must not
    // grow them for the whole session.
    static constexpr std::size_t window_cap = 4096;
    std::vector<std::uint32_t> write_us;
    std::vector<std::uint32_t> queue_to_wire_us;

    // Called by the video sender when it queues the first chunk of a frame.
    void note_queued(std::uint64_t frame_seq, core::MonoTime at);
};

struct Session {
    PacketSender queue_a;
    PacketSender queue_b;
    PacketReceiver inbound;
    noise::Key peer_static_key{};
    noise::HandshakeHash handshake_hash{};
    // This side's address of the connection, when the socket could tell.
    std::optional<asio::ip::address> local_ip;
    std::shared_ptr<VideoSendTiming> send_timing;  // video connections only
};

// Starts the pumps and hands the session over. `stream` has no-delay set already. The pumps
// run on `home` (the connection moves there), or on the socket's executor when none is
// given.
Session start(asio::ip::tcp::socket stream, noise::NoiseTransport transport,
              std::shared_ptr<VideoSendTiming> send_timing = nullptr, asio::any_io_executor home = {});

}  // namespace quillomare::net::session

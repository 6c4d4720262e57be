#include "net/session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <limits>

#include "core/log.h"
#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "net/transport.h"

namespace quillomare::net::session {

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t initial_buffer_len = 2048;

const core::log::Logger& logger() {
    static const core::log::Logger log = core::log::get("quillomare_net::session");
    return log;
}

std::uint32_t saturated_us(std::chrono::nanoseconds d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us < 0) return 0;
    if (static_cast<std::uint64_t>(us) > std::numeric_limits<std::uint32_t>::max())
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(us);
}

// What both pumps of one session share. The transport state is locked only for a single
// encryption or decryption, never across an await.
struct Shared {
    Shared(asio::ip::tcp::socket s, noise::TransportState t, std::shared_ptr<VideoSendTiming> timing)
        : socket(std::move(s)), transport(std::move(t)), send_timing(std::move(timing)) {}

    asio::ip::tcp::socket socket;
    std::mutex transport_mutex;
    noise::TransportState transport;
    std::shared_ptr<VideoSendTiming> send_timing;
};

void note_video_write(VideoSendTiming& timing, const core::packet::VideoFrame& frame, core::MonoTime started) {
    std::lock_guard lock(timing.mutex);
    const core::MonoTime now = timing.clock->now();
    const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - started);
    auto total = d;
    if (timing.current.frame_seq == frame.frame_seq && timing.current.accumulated)
        total = *timing.current.accumulated + d;
    if (static_cast<unsigned>(frame.chunk) + 1 < frame.chunks) {
        timing.current.frame_seq = frame.frame_seq;
        timing.current.accumulated = total;
        return;
    }
    timing.current.accumulated.reset();
    timing.write_us.push_back(saturated_us(total));
    auto& slot = timing.slots[frame.frame_seq % VideoSendTiming::slot_count];
    if (slot.frame_seq == frame.frame_seq && slot.queued_at) {
        timing.queue_to_wire_us.push_back(saturated_us(now - *slot.queued_at));
        slot.queued_at.reset();
    }
}

enum class Outcome { Sent, Dropped, Fatal };

// Encodes, encrypts and writes one packet. The ciphertext goes straight into the frame
// buffer after the header bytes.
asio::awaitable<Outcome> write_one(Shared& shared, const core::Packet& packet, Bytes& encoded, Bytes& frame) {
    std::optional<core::MonoTime> started;
    if (shared.send_timing) started = shared.send_timing->clock->now();
    if (auto ok = core::encode_packet(packet, encoded); !ok) {
        logger()->debug("packet could not be encoded: {}", ok.error().to_string());
        co_return Outcome::Fatal;
    }
    std::expected<std::size_t, NetError> sealed;
    {
        std::lock_guard lock(shared.transport_mutex);
        sealed = noise::encrypt_at(shared.transport, encoded, frame, transport::header_len);
    }
    if (!sealed) {
        if (sealed.error().kind() == NetError::Kind::FrameTooLarge) {
            logger()->warn("dropping packet bigger than the Noise message cap len={}", encoded.size());
            co_return Outcome::Dropped;
        }
        co_return Outcome::Fatal;
    }
    if (auto w = co_await transport::write_prepared_frame(shared.socket, frame); !w) co_return Outcome::Fatal;
    if (started) {
        if (const auto* video = packet.get_if<core::packet::VideoFrame>())
            note_video_write(*shared.send_timing, *video, *started);
    }
    co_return Outcome::Sent;
}

asio::awaitable<void> write_pump(std::shared_ptr<Shared> shared, PacketReceiver queue_a, PacketReceiver queue_b) {
    Bytes encoded, frame;
    encoded.reserve(initial_buffer_len);
    frame.reserve(initial_buffer_len);
    // Queue A and B share one doorbell, so this waits on both and still serves A first.
    queue::Doorbell& doorbell = queue_a.doorbell();
    bool b_open = true;
    core::Packet packet;
    for (;;) {
        queue::ReceiveResult from_a = queue_a.try_receive(packet);
        if (from_a == queue::ReceiveResult::Closed) break;
        if (from_a == queue::ReceiveResult::Empty) {
            queue::ReceiveResult from_b = queue::ReceiveResult::Closed;
            if (b_open) from_b = queue_b.try_receive(packet);
            if (from_b == queue::ReceiveResult::Closed) b_open = false;
            if (from_b != queue::ReceiveResult::Item) {
                co_await doorbell.wait();
                continue;
            }
        }
        if (co_await write_one(*shared, packet, encoded, frame) == Outcome::Fatal) goto end;
    }
    // Queue A is closed and drained. What the owner left in queue B (such as a `Bye`) still
    // goes out before the goodbye; a sender that keeps filling B does not hold it up.
    for (std::size_t i = 0; b_open && i < queue_b_capacity; ++i) {
        if (queue_b.try_receive(packet) != queue::ReceiveResult::Item) break;
        if (co_await write_one(*shared, packet, encoded, frame) == Outcome::Fatal) goto end;
    }
    co_await write_one(*shared, core::Packet(core::packet::Goodbye{}), encoded, frame);
end:
    logger()->debug("session write pump ended");
    std::error_code ec;
    shared->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> read_pump(std::shared_ptr<Shared> shared, PacketSender inbound) {
    Bytes frame, plain;
    frame.reserve(initial_buffer_len);
    plain.reserve(initial_buffer_len);
    transport::BufferedReader reader(shared->socket, read_buffer_len);
    std::uint32_t unreadable = 0;
    for (;;) {
        auto payload = co_await transport::read_frame(reader, frame, transport::max_session_len);
        if (!payload) break;
        std::expected<std::size_t, NetError> opened;
        {
            std::lock_guard lock(shared->transport_mutex);
            opened = noise::decrypt(shared->transport, *payload, plain);
        }
        if (!opened) {
            logger()->warn("decryption failed, killing session: {}", opened.error().to_string());
            break;
        }
        auto packet = core::decode_packet(plain);
        if (!packet) {
            ++unreadable;
            if (unreadable == 1) logger()->warn("packet not understood — skipped: {}", packet.error().to_string());
            if (unreadable > max_unreadable_in_a_row) {
                logger()->warn("{} unreadable packets in a row, killing session", unreadable);
                break;
            }
            continue;
        }
        unreadable = 0;
        if (!co_await inbound.send(std::move(*packet))) break;
    }
    logger()->debug("session read pump ended");
}

}  // namespace

void VideoSendTiming::note_queued(std::uint64_t frame_seq, core::MonoTime at) {
    std::lock_guard lock(mutex);
    slots[frame_seq % slot_count] = Slot{frame_seq, at};
}

Session start(asio::ip::tcp::socket stream, noise::NoiseTransport transport,
              std::shared_ptr<VideoSendTiming> send_timing) {
    const auto executor = stream.get_executor();
    auto doorbell = std::make_shared<queue::Doorbell>(executor);
    auto [a_tx, a_rx] = queue::make<core::Packet>(executor, queue_a_capacity, doorbell);
    auto [b_tx, b_rx] = queue::make<core::Packet>(executor, queue_b_capacity, doorbell);
    auto [in_tx, in_rx] = queue::make<core::Packet>(executor, inbound_capacity);

    Session session;
    session.peer_static_key = transport.remote_static;
    session.handshake_hash = transport.handshake_hash;
    std::error_code ec;
    auto local = stream.local_endpoint(ec);
    if (!ec) session.local_ip = local.address();
    session.send_timing = send_timing;

    auto shared = std::make_shared<Shared>(std::move(stream), std::move(transport.state), std::move(send_timing));
    // An owner that lets go of the inbound queue wants nothing more from this peer: stop
    // reading, so a peer that never closes its side cannot keep the connection alive.
    in_rx.on_drop([weak = std::weak_ptr<Shared>(shared)] {
        if (auto s = weak.lock()) {
            std::error_code ignored;
            s->socket.shutdown(asio::ip::tcp::socket::shutdown_receive, ignored);
        }
    });
    asio::co_spawn(executor, read_pump(shared, std::move(in_tx)), asio::detached);
    asio::co_spawn(executor, write_pump(shared, std::move(a_rx), std::move(b_rx)), asio::detached);

    session.queue_a = std::move(a_tx);
    session.queue_b = std::move(b_tx);
    session.inbound = std::move(in_rx);
    return session;
}

}  // namespace quillomare::net::session

#include "net/session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/defer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <limits>

#include <unistd.h>

#include "core/chunk_buffers.h"
#include "core/log.h"
#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "core/protocol/msgpack_write.h"
#include "net/serial.h"
#include "net/transport.h"

namespace quillomare::net::session {

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t initial_buffer_len = 2048;
// A batch of frames stops growing at this size, and takes at most this many packets of B.
constexpr std::size_t batch_bytes = 256 * 1024;
constexpr std::size_t batch_b_packets = 4;
// The read pump lets its consumer run after a packet of at least this size.
constexpr std::size_t yield_after_len = 16 * 1024;
// How long the write pump goes on writing once queue A is closed. A peer that reads gets what
// is left (queue B, `Goodbye`) well within it; one that stopped reading cannot hold the
// connection, its buffers and the pump beyond it.
constexpr std::chrono::milliseconds farewell_limit{3000};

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
    ~Shared() {
        // Closed here, not by the socket's destructor, which would switch the zero linger
        // off again and leave the unsent data to the kernel.
        std::error_code ignored;
        if (reset_on_close) socket.close(ignored);
    }

    asio::ip::tcp::socket socket;
    bool reset_on_close = false;  // set by the write pump alone, read once both pumps are gone
    std::mutex transport_mutex;
    noise::TransportState transport;
    std::shared_ptr<VideoSendTiming> send_timing;
};

void push_capped(std::vector<std::uint32_t>& window, std::uint32_t us) {
    if (window.size() >= VideoSendTiming::window_cap)
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(window.size() - VideoSendTiming::window_cap + 1));
    window.push_back(us);
}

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
    push_capped(timing.write_us, saturated_us(total));
    auto& slot = timing.slots[frame.frame_seq % VideoSendTiming::slot_count];
    if (slot.frame_seq == frame.frame_seq && slot.queued_at) {
        push_capped(timing.queue_to_wire_us, saturated_us(now - *slot.queued_at));
        slot.queued_at.reset();
    }
}

enum class Outcome { Sealed, Dropped, Fatal };

// A video chunk written, and when its encoding started.
struct VideoNote {
    core::packet::VideoFrame frame;  // its data moved out: only the numbers are read
    core::MonoTime started;
};

// Frames sealed in one buffer, written with one system call where the socket takes them.
struct Batch {
    Bytes frames;
    std::vector<VideoNote> video;
    std::size_t packets = 0;
    std::size_t from_b = 0;

    void clear() {
        frames.clear();
        video.clear();
        packets = 0;
        from_b = 0;
    }
};

// Encodes one packet at the end of the batch, encrypts it where it stands and puts the frame
// header before it. A chunk's data is sealed from its own buffer into the batch: the cipher
// is the only copy of its bytes.
Outcome seal(Shared& shared, const core::Packet& packet, Batch& batch) {
    std::optional<core::MonoTime> started;
    if (shared.send_timing) started = shared.send_timing->clock->now();
    Bytes& out = batch.frames;
    const std::size_t start = out.size();
    out.resize(start + transport::header_len);
    core::msgpack::Writer writer(out);
    std::span<const std::uint8_t> tail;
    if (const auto* chunk = packet.get_if<core::packet::TransferChunk>()) {
        core::serialize_chunk_head(*chunk, writer);
        tail = chunk->data;
    } else {
        core::serialize_packet(packet, writer);
    }
    if (!writer.ok()) {
        logger()->debug("packet could not be encoded: {}", core::CoreError::encode(std::string(writer.error())).to_string());
        out.resize(start);
        return Outcome::Fatal;
    }
    const std::size_t plain_len = out.size() - start - transport::header_len + tail.size();
    std::expected<std::size_t, NetError> sealed;
    {
        std::lock_guard lock(shared.transport_mutex);
        sealed = noise::encrypt_in_place(shared.transport, out, start + transport::header_len, tail);
    }
    if (!sealed) {
        out.resize(start);
        if (sealed.error().kind() == NetError::Kind::FrameTooLarge) {
            logger()->warn("dropping packet bigger than the Noise message cap len={}", plain_len);
            return Outcome::Dropped;
        }
        return Outcome::Fatal;
    }
    transport::put_header(out.data() + start, static_cast<std::uint32_t>(*sealed));
    ++batch.packets;
    if (started) {
        if (const auto* video = packet.get_if<core::packet::VideoFrame>())
            batch.video.push_back({core::packet::VideoFrame{.frame_seq = video->frame_seq,
                                                            .chunk = video->chunk,
                                                            .chunks = video->chunks},
                                   *started});
    }
    return Outcome::Sealed;
}

// A chunk's bytes are in the batch once sealed: its buffer is kept for the next chunk read.
void keep_buffer(core::Packet& packet) {
    if (auto* chunk = packet.get_if<core::packet::TransferChunk>()) core::chunk_buffers::give(std::move(chunk->data));
}

// The write pump's limit on what it still writes once queue A is closed.
class Farewell {
public:
    Farewell(const asio::any_io_executor& executor, std::chrono::milliseconds limit)
        : timer_(executor), limit_(limit) {}

    void arm() {
        if (armed_) return;
        armed_ = true;
        timer_.expires_after(limit_);
    }
    bool armed() const { return armed_; }
    bool expired() const { return armed_ && timer_.expiry() <= asio::steady_timer::clock_type::now(); }
    asio::steady_timer& timer() { return timer_; }

private:
    asio::steady_timer timer_;
    std::chrono::milliseconds limit_;
    bool armed_ = false;
};

// Writes the batch, calling the socket directly while it takes data. While the socket is full
// the pump also listens to queue A's doorbell, so an owner that lets go of the session starts
// the farewell limit even during a write that the peer never lets finish. Only waits race
// (never the write itself), so no written byte goes unaccounted.
asio::awaitable<bool> write_batch(Shared& shared, Batch& batch, PacketReceiver& queue_a, Farewell& farewell) {
    using namespace asio::experimental::awaitable_operators;
    constexpr auto tuple = asio::experimental::as_tuple(asio::use_awaitable);
    std::span<const std::uint8_t> data(batch.frames);
    while (!data.empty()) {
        std::error_code ec;
        const std::size_t n = shared.socket.write_some(asio::buffer(data.data(), data.size()), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            // Queue A's owner let go, while packets may still be queued: a pump stuck on a full
            // socket takes nothing, so it would not learn it from the queue itself.
            if (queue_a.senders_gone()) farewell.arm();
            if (farewell.expired()) co_return false;
            if (farewell.armed())
                co_await (shared.socket.async_wait(asio::socket_base::wait_write, tuple) ||
                          farewell.timer().async_wait(tuple));
            else
                co_await (shared.socket.async_wait(asio::socket_base::wait_write, tuple) ||
                          queue_a.doorbell().wait());
            continue;
        }
        if (ec || n == 0) co_return false;
        data = data.subspan(n);
    }
    for (const auto& note : batch.video) note_video_write(*shared.send_timing, note.frame, note.started);
    co_return true;
}

// Lets the runtime's other ready tasks run before this one goes on. A pump whose socket
// and queues are always ready would otherwise never suspend; as a continuation it waits at
// the back of the queue on this thread instead of waking another one.
asio::awaitable<void> yield_now() {
    co_await asio::defer(co_await asio::this_coro::executor, asio::use_awaitable);
}

asio::awaitable<void> write_pump(std::shared_ptr<Shared> shared, PacketReceiver queue_a, PacketReceiver queue_b) {
    Farewell farewell(co_await asio::this_coro::executor, farewell_limit);
    Batch batch;
    batch.frames.reserve(initial_buffer_len);
    // Queue A and B share one doorbell, so this waits on both and still serves A first.
    queue::Bell& doorbell = queue_a.doorbell();
    bool b_open = true;
    bool a_closed = false;
    bool fatal = false;
    core::Packet packet;
    while (!a_closed && !fatal) {
        // Gather what is ready into one batch: everything in A, and a few packets of B, so an
        // A packet that comes meanwhile waits for at most that few.
        batch.clear();
        bool idle = false;  // both queues had nothing ready
        while (batch.frames.size() < batch_bytes) {
            // A video connection times each chunk's own write, so it writes one at a time.
            if (shared->send_timing && batch.packets > 0) break;
            queue::ReceiveResult from_a = queue_a.try_receive(packet);
            if (from_a == queue::ReceiveResult::Closed) {
                a_closed = true;
                break;
            }
            if (from_a == queue::ReceiveResult::Empty) {
                if (!b_open) {
                    idle = true;
                    break;
                }
                if (batch.from_b == batch_b_packets) break;
                queue::ReceiveResult from_b = queue_b.try_receive(packet);
                if (from_b == queue::ReceiveResult::Closed) b_open = false;
                if (from_b != queue::ReceiveResult::Item) {
                    idle = true;
                    break;
                }
                ++batch.from_b;
            }
            const bool sealed = seal(*shared, packet, batch) != Outcome::Fatal;
            keep_buffer(packet);
            if (!sealed) {
                fatal = true;
                break;
            }
        }
        // What was sealed before a failure still goes out: its nonces are spent in order.
        const bool written = co_await write_batch(*shared, batch, queue_a, farewell);
        if (!written) goto end;
        if (fatal) goto end;
        if (a_closed) break;
        if (idle && batch.frames.empty())
            co_await doorbell.wait();
        else
            co_await yield_now();
    }
    // Queue A is closed and drained. What the owner left in queue B (such as a `Bye`) still
    // goes out before the goodbye; a sender that keeps filling B does not hold it up, and a
    // peer that does not read holds it up for the farewell limit at most.
    farewell.arm();
    batch.clear();
    for (std::size_t i = 0; b_open && i < queue_b_capacity; ++i) {
        if (queue_b.try_receive(packet) != queue::ReceiveResult::Item) break;
        if (seal(*shared, packet, batch) == Outcome::Fatal) break;
    }
    if (seal(*shared, core::Packet(core::packet::Goodbye{}), batch) == Outcome::Sealed || !batch.frames.empty())
        co_await write_batch(*shared, batch, queue_a, farewell);
end:
    logger()->debug("session write pump ended");
    std::error_code ec;
    if (farewell.expired()) {
        // The peer left data unread past the limit: drop it with the connection (a reset on
        // close) instead of leaving it queued in the kernel, and end the read pump as well.
        shared->socket.set_option(asio::socket_base::linger(true, 0), ec);
        shared->reset_on_close = !ec;
        shared->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    } else {
        shared->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    }
}

asio::awaitable<void> read_pump(std::shared_ptr<Shared> shared, PacketSender inbound) {
    transport::FrameReader reader(shared->socket, transport::max_session_len, read_buffer_len);
    std::uint32_t unreadable = 0;
    for (;;) {
        auto message = co_await reader.next();
        if (!message) break;
        std::expected<std::size_t, NetError> opened;
        {
            std::lock_guard lock(shared->transport_mutex);
            opened = noise::decrypt_in_place(shared->transport, *message);
        }
        if (!opened) {
            logger()->warn("decryption failed, killing session: {}", opened.error().to_string());
            break;
        }
        auto packet = core::decode_packet(message->first(*opened));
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
        // What this read brought is handed on first; the next read waits its turn. A large
        // packet is handed on at once: decrypting the ones behind it would keep it from
        // its consumer on this thread for a while.
        if (!reader.has_frame() || *opened >= yield_after_len) co_await yield_now();
    }
    logger()->debug("session read pump ended");
}

}  // namespace

void VideoSendTiming::note_queued(std::uint64_t frame_seq, core::MonoTime at) {
    std::lock_guard lock(mutex);
    slots[frame_seq % slot_count] = Slot{frame_seq, at};
}

namespace {

// The same connection on another executor: a socket's executor is fixed, so the descriptor
// moves to a new socket there. Nothing waits on the socket at this point. Where the move
// fails the connection is closed, and the pumps end at once.
asio::ip::tcp::socket moved_to(asio::ip::tcp::socket stream, const asio::any_io_executor& home) {
    asio::ip::tcp::socket moved(home);
    std::error_code ec;
    const auto protocol = stream.local_endpoint(ec).protocol();
    if (ec) return moved;
    const auto fd = stream.release(ec);
    if (ec) return moved;
    moved.assign(protocol, fd, ec);
    if (ec) {
        logger()->warn("session could not move to its thread: {}", ec.message());
        ::close(fd);
    }
    return moved;
}

}  // namespace

Session start(asio::ip::tcp::socket stream, noise::NoiseTransport transport,
              std::shared_ptr<VideoSendTiming> send_timing, asio::any_io_executor home) {
    if (home && home != stream.get_executor()) stream = moved_to(std::move(stream), home);
    const auto executor = stream.get_executor();
    // The write pump is woken inside the push of a packet made on its own thread, and the
    // owner inside the read pump's push: a packet then goes from the owner to the socket, or
    // from the socket to the owner, without a trip through the scheduler. A video
    // connection times the writes of its frames, which is kept as it was.
    const auto wake = send_timing ? queue::Doorbell::Wake::queued : queue::Doorbell::Wake::at_once;
    auto doorbell = std::make_shared<queue::Doorbell>(executor, wake);
    auto [a_tx, a_rx] = queue::make<core::Packet>(executor, queue_a_capacity, doorbell);
    auto [b_tx, b_rx] = queue::make<core::Packet>(executor, queue_b_capacity, doorbell);
    auto [in_tx, in_rx] =
        queue::make<core::Packet>(executor, inbound_capacity, std::make_shared<queue::Doorbell>(executor, wake));

    Session session;
    session.peer_static_key = transport.remote_static;
    session.handshake_hash = transport.handshake_hash;
    std::error_code ec;
    // The pumps call the socket directly while it has data or room, and wait in asio only
    // when it has not.
    stream.non_blocking(true, ec);
    if (ec) logger()->warn("socket could not be made non-blocking: {}", ec.message());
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
    // The pumps never run at once: each races waits, and asio's cancellation between them
    // must not run on two threads at once, nor may the two touch the socket at once.
    const auto serial = serial_executor(executor);
    asio::co_spawn(serial, read_pump(shared, std::move(in_tx)), asio::detached);
    asio::co_spawn(serial, write_pump(shared, std::move(a_rx), std::move(b_rx)), asio::detached);

    session.queue_a = std::move(a_tx);
    session.queue_b = std::move(b_tx);
    session.inbound = std::move(in_rx);
    return session;
}

}  // namespace quillomare::net::session

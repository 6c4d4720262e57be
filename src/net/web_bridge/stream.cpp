#include "net/web_bridge/stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace quillomare::net::web_bridge {

asio::awaitable<std::expected<std::size_t, NetError>> read_some(Connection& conn, char* into, std::size_t room,
                                                                std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    // Bytes already waiting are taken at once: a bulk body then costs no timer and no trip
    // through the scheduler per piece. Every few pieces the task waits anyway, so that other
    // connections on this thread get their turn and an abort is noticed.
    if (conn.eager_reads < 16) {
        std::error_code ec;
        conn.socket.non_blocking(true, ec);
        const auto n = ec ? 0 : conn.socket.read_some(asio::buffer(into, room), ec);
        if (!ec) {
            ++conn.eager_reads;
            co_return n;
        }
        if (ec == asio::error::eof) co_return std::size_t{0};
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return std::unexpected(NetError::io(ec));
    }
    conn.eager_reads = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto outcome = co_await (conn.socket.async_read_some(asio::buffer(into, room), as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return std::unexpected(NetError::io(IoError{IoKind::TimedOut, "timed out"}));
    auto [ec, n] = std::get<0>(outcome);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(NetError::io(ec));
    co_return n;
}

BodyStep::BodyStep(Via via) {
    int ends[2];
    if (via == Via::Pipe && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
        // Best effort: a pipe the system keeps small still works, a step at a time.
        (void)::fcntl(write_end_, F_SETPIPE_SZ, static_cast<int>(pipe_step));
        const int size = ::fcntl(write_end_, F_GETPIPE_SZ);
        capacity_ = size > 0 ? std::min(static_cast<std::size_t>(size), pipe_step) : body_piece;
    } else {
        buffer_ = std::make_unique<std::array<char, body_piece>>();
    }
}

BodyStep::~BodyStep() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

std::expected<std::size_t, std::error_code> BodyStep::take_now(int socket, std::size_t room) {
    room = std::min(room, capacity_);
    for (;;) {
        const auto n = buffer_ ? ::recv(socket, buffer_->data(), room, MSG_DONTWAIT)
                               : ::splice(socket, nullptr, write_end_, nullptr, room, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n >= 0) {
            held_ = static_cast<std::size_t>(n);
            return held_;
        }
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

std::error_code BodyStep::put(int fd, std::uint64_t at) {
    auto n = std::exchange(held_, 0);
    if (buffer_) return pwrite_all(fd, buffer_->data(), n, at);
    while (n > 0) {
        ssize_t m = -1;
        if (file_takes_splice_) {
            auto off = static_cast<loff_t>(at);
            m = ::splice(read_end_, nullptr, fd, &off, n, SPLICE_F_MOVE);
            if (m < 0 && errno == EINVAL) file_takes_splice_ = false;  // a file that takes no splice
        }
        if (!file_takes_splice_) {
            std::array<char, 16 * 1024> piece;
            m = ::read(read_end_, piece.data(), std::min(piece.size(), n));
            if (m > 0)
                if (auto ec = pwrite_all(fd, piece.data(), static_cast<std::size_t>(m), at)) return ec;
        }
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) return {m < 0 ? errno : EIO, std::generic_category()};
        n -= static_cast<std::size_t>(m);
        at += static_cast<std::uint64_t>(m);
    }
    return {};
}

BodyBurst store_burst(BodyStep& step, int socket, int file, std::uint64_t at, std::uint64_t want,
                      std::uint64_t before, const core::Clock& clock, const OnStored& on_stored) {
    constexpr std::uint64_t max_burst = 4 * 1024 * 1024;  // then the pool serves other work in between
    BodyBurst out;
    while (out.stored < std::min(want, max_burst)) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(step.capacity(), want - out.stored));
        const auto taken = step.take_now(socket, room);
        if (!taken) {
            if (taken.error() == std::errc::resource_unavailable_try_again) out.drained = true;
            else out.net = taken.error();
            break;
        }
        if (*taken == 0) {
            out.closed = true;
            break;
        }
        // Once a full piece shows that the body flows, the blocks of up to a burst ahead are set
        // aside in one go, so that the writes fill them in instead of reserving a page at a
        // time. Only what is arriving is reserved, never what a client merely announced: a
        // declared length with nothing behind it takes no disk. Each range is asked for once:
        // on a slow link a burst is a step or two, and asking for the 4 MiB ahead at every one
        // had the file system look up every page of it again. Best effort: where refused,
        // writes reserve.
        const std::uint64_t pos = at + out.stored;
        if (*taken >= body_piece && step.reserved_to() < pos + *taken) {
            const std::uint64_t from = std::max(pos, step.reserved_to());
            const std::uint64_t end = pos + std::min<std::uint64_t>(want - out.stored, max_burst);
            (void)::fallocate(file, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(end - from));
            step.set_reserved_to(end);
        }
        const auto taken_at = clock.now();
        if (auto ec = step.put(file, at + out.stored)) {
            out.io = ec;
            break;
        }
        out.stored += *taken;
        if (on_stored) on_stored(before + out.stored, taken_at);
    }
    return out;
}

asio::awaitable<std::optional<NetError>> wait_readable(Connection& conn, std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto outcome = co_await (conn.socket.async_wait(asio::socket_base::wait_read, as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return NetError::io(IoError{IoKind::TimedOut, "timed out"});
    if (auto [ec] = std::get<0>(outcome); ec) co_return NetError::io(ec);
    co_return std::nullopt;
}

asio::awaitable<std::optional<NetError>> wait_for_body(Connection& conn, std::uint64_t owed, std::size_t step,
                                                       std::chrono::milliseconds gather,
                                                       std::chrono::milliseconds deadline) {
    const auto want = static_cast<int>(std::min<std::uint64_t>(owed, step));
    if (want > 1) {
        std::error_code ec;
        conn.socket.set_option(asio::socket_base::receive_low_watermark(want), ec);
        if (!ec) {
            auto gathered = co_await wait_readable(conn, gather);
            // The next request's head must wake the connection with its first byte.
            conn.socket.set_option(asio::socket_base::receive_low_watermark(1), ec);
            if (ec) co_return NetError::io(ec);
            if (!gathered) co_return std::nullopt;
            if (!gathered->is_io(IoKind::TimedOut)) co_return gathered;
            if (bytes_waiting(conn)) co_return std::nullopt;
        }
    }
    co_return co_await wait_readable(conn, deadline);
}

std::error_code pwrite_all(int fd, const char* data, std::size_t n, std::uint64_t at) {
    while (n > 0) {
        const auto w = ::pwrite(fd, data, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return {errno, std::generic_category()};
        if (w == 0) return {EIO, std::generic_category()};
        data += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<std::uint64_t>(w);
    }
    return {};
}

bool bytes_waiting(Connection& conn) {
    std::error_code ec;
    return conn.socket.available(ec) > 0 && !ec;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

}  // namespace quillomare::net::web_bridge

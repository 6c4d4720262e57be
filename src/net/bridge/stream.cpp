#include "net/bridge/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

namespace quillomare::net::bridge {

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

BodyPipe::BodyPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_end_ = ends[0];
    write_end_ = ends[1];
}

BodyPipe::~BodyPipe() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

std::error_code BodyPipe::to_file(int fd, std::uint64_t at, std::size_t n) {
    while (n > 0) {
        ssize_t m = -1;
        if (file_takes_splice_) {
            auto off = static_cast<loff_t>(at);
            m = ::splice(read_end_, nullptr, fd, &off, n, SPLICE_F_MOVE);
            if (m < 0 && errno == EINVAL) file_takes_splice_ = false;  // a file system without splice
        }
        if (!file_takes_splice_) {
            std::array<char, 16 * 1024> piece;
            m = ::read(read_end_, piece.data(), std::min(piece.size(), n));
            for (ssize_t w = 0; m > 0 && w < m;) {
                const auto k = ::pwrite(fd, piece.data() + w, static_cast<std::size_t>(m - w), static_cast<off_t>(at + w));
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return {k < 0 ? errno : EIO, std::generic_category()};
                w += k;
            }
        }
        if (m < 0 && errno == EINTR) continue;
        if (m <= 0) return {m < 0 ? errno : EIO, std::generic_category()};
        n -= static_cast<std::size_t>(m);
        at += static_cast<std::uint64_t>(m);
    }
    return {};
}

asio::awaitable<BodyPipe::Moved> BodyPipe::move(Connection& conn, int fd, std::uint64_t at, std::size_t room,
                                                std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    Moved out;
    std::error_code ec;
    conn.socket.non_blocking(true, ec);
    for (;;) {
        // As read_some: what is waiting is taken at once, a few pieces in a row at most.
        if (conn.eager_reads < 16) {
            const auto n = ::splice(conn.socket.native_handle(), nullptr, write_end_, nullptr, room,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                ++conn.eager_reads;
                out.file = to_file(fd, at, static_cast<std::size_t>(n));
                out.moved = static_cast<std::size_t>(n);
                co_return out;
            }
            if (n == 0) co_return out;  // the client closed its side
            if (errno != EAGAIN && errno != EINTR) {
                out.net = NetError::io(std::error_code(errno, std::system_category()));
                co_return out;
            }
        }
        conn.eager_reads = 0;
        asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
        auto outcome = co_await (conn.socket.async_wait(asio::socket_base::wait_read, as_tuple(asio::use_awaitable)) ||
                                 timer.async_wait(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) {
            out.net = NetError::io(IoError{IoKind::TimedOut, "timed out"});
            co_return out;
        }
        if (auto [wait_ec] = std::get<0>(outcome); wait_ec) {
            out.net = NetError::io(wait_ec);
            co_return out;
        }
    }
}

bool surplus_waiting(Connection& conn) {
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

}  // namespace quillomare::net::bridge

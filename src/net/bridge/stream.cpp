#include "net/bridge/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <utility>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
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

BodyStep::BodyStep(Via via) {
    int ends[2];
    if (via == Via::Pipe && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_end_ = ends[0];
        write_end_ = ends[1];
    } else {
        buffer_ = std::make_unique<std::array<char, body_piece>>();
    }
}

BodyStep::~BodyStep() {
    if (read_end_ >= 0) ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
}

asio::awaitable<BodyStep::Taken> BodyStep::take(Connection& conn, std::size_t room,
                                                std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    using asio::experimental::as_tuple;
    Taken out;
    room = std::min(room, body_piece);
    if (buffer_) {
        auto n = co_await read_some(conn, buffer_->data(), room, deadline);
        if (!n) out.net = std::move(n.error());
        else held_ = out.n = *n;
        co_return out;
    }
    std::error_code ec;
    conn.socket.non_blocking(true, ec);
    for (;;) {
        // As read_some: what is waiting is taken at once, a few pieces in a row at most.
        if (conn.eager_reads < 16) {
            const auto n = ::splice(conn.socket.native_handle(), nullptr, write_end_, nullptr, room,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                ++conn.eager_reads;
                held_ = out.n = static_cast<std::size_t>(n);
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

BodyWriter::BodyWriter(asio::any_io_executor connection, asio::any_io_executor blocking, core::fs::Fd file,
                       std::uint64_t at, OnStored on_stored)
    : blocking_(std::move(blocking)),
      file_(std::move(file)),
      on_stored_(std::move(on_stored)),
      next_at_(at),
      woken_(std::move(connection), 1) {}

asio::awaitable<BodyStep*> BodyWriter::free_step() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (error_) co_return nullptr;
            if (!free_.empty()) {
                auto* step = free_.back();
                free_.pop_back();
                co_return step;
            }
            if (steps_.size() >= max_steps) {
                waiting_ = true;
                start_locked();  // every step is queued: they must go out now
            }
        }
        if (steps_.size() < max_steps) {
            steps_.push_back(std::make_unique<BodyStep>());
            co_return steps_.back().get();
        }
        co_await woken_.async_receive(asio::use_awaitable);
    }
}

void BodyWriter::give_back(BodyStep* step) {
    std::lock_guard lock(mutex_);
    free_.push_back(step);
}

void BodyWriter::queue(BodyStep* step, core::MonoTime taken_at, bool more_waiting) {
    const auto n = step->held();
    push(Piece{step, {}, next_at_, n, taken_at}, more_waiting);
}

void BodyWriter::queue(std::string bytes, core::MonoTime taken_at, bool more_waiting) {
    const auto n = bytes.size();
    push(Piece{nullptr, std::move(bytes), next_at_, n, taken_at}, more_waiting);
}

void BodyWriter::push(Piece piece, bool more_waiting) {
    next_at_ += piece.n;
    if (!blocking_) {  // written here and now
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(piece));
            running_ = true;
        }
        return run();
    }
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(piece));
    if (!more_waiting || queued_.size() >= batch) start_locked();
}

void BodyWriter::start_locked() {
    if (running_ || queued_.empty()) return;
    running_ = true;
    asio::post(blocking_, [self = shared_from_this()] { self->run(); });
}

void BodyWriter::run() {
    for (;;) {
        Piece piece;
        bool failed = false;
        {
            std::lock_guard lock(mutex_);
            if (queued_.empty()) {
                running_ = false;
                if (std::exchange(waiting_, false)) wake();
                return;
            }
            piece = std::move(queued_.front());
            queued_.pop_front();
            failed = static_cast<bool>(error_);
        }
        std::error_code ec;
        if (!failed) {  // after a failure the rest is dropped
            ec = piece.step ? piece.step->put(file_.get(), piece.at)
                            : pwrite_all(file_.get(), piece.bytes.data(), piece.bytes.size(), piece.at);
            if (!ec) {
                stored_ += piece.n;
                if (on_stored_) on_stored_(stored_, piece.taken_at);
            }
        }
        std::lock_guard lock(mutex_);
        if (piece.step) free_.push_back(piece.step);
        if (ec && !error_) error_ = ec;
        // The connection goes on once half the steps are free again, so that it takes them
        // in a burst instead of one at a time.
        if (waiting_ && (error_ || free_.size() >= max_steps / 2)) {
            waiting_ = false;
            wake();
        }
    }
}

void BodyWriter::wake() { woken_.try_send(asio::error_code{}, true); }

asio::awaitable<std::error_code> BodyWriter::finish() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!running_ && queued_.empty()) co_return error_;
            start_locked();
            waiting_ = true;
        }
        co_await woken_.async_receive(asio::use_awaitable);
    }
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

}  // namespace quillomare::net::bridge

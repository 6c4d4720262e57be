#include "net/bridge/stream.h"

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

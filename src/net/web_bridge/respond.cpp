/*
 * Builds the one reply of a connection and writes it under deadlines. json, error and pin_rejected
 * each shape a BridgeReply and hand it to send, which writes the head and then the body through
 * write_all and ends with finish. finish closes the sending side, runs the connection's reply_done
 * and drains the input before it closes the socket. A write that fails or times out makes send
 * return at once, without finish.
 */
#include "net/web_bridge/respond.h"

#include <array>
#include <chrono>

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillomare::net::web_bridge::respond {
namespace {

using asio::experimental::as_tuple;
using Clock = std::chrono::steady_clock;

NetError timed_out() { return NetError::io(IoError{IoKind::TimedOut, "timed out"}); }

// Built outside the coroutines: g++ 12 miscompiles braced JSON literals inside them (and
// temporaries of co_await expressions are kept out of them too).
BridgeReply locked_reply(std::uint64_t seconds) {
    // The seconds go out twice, for 30 as "Retry-After: 30" and as "retry_after_s":30, so a script
    // can read the wait from the body.
    const nlohmann::json body{{"error", "too many attempts"}, {"retry_after_s", seconds}};
    return {429, "application/json", {fmt::format("Retry-After: {}", seconds)}, body.dump()};
}

}  // namespace

std::string_view reason_phrase(std::uint16_t status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

std::string framing_headers(std::string_view policy) {
    return fmt::format("X-Frame-Options: DENY\r\n{}{}\r\n", policy_header, policy);
}

std::string head(std::uint16_t status, std::string_view content_type, std::uint64_t body_length,
                 const std::vector<std::string>& extra_headers) {
    std::string out = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n"
        "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n",
        status, reason_phrase(status), content_type, body_length);
    bool own_policy = false;
    for (const auto& line : extra_headers) {
        own_policy = own_policy || line.starts_with(policy_header);
        out += line;
        out += "\r\n";
    }
    // A caller's own policy replaces only the policy line, so X-Frame-Options is still added. The
    // match is on the exact text of policy_header, letter case included.
    if (own_policy) out += "X-Frame-Options: DENY\r\n";
    else out += framing_headers();
    out += "\r\n";
    return out;
}

asio::awaitable<IoResult> write_all(Connection& conn, std::string_view bytes, std::chrono::milliseconds deadline) {
    using namespace asio::experimental::awaitable_operators;
    if (bytes.empty()) co_return IoResult{};
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    // as_tuple turns a failed write into a result. Were it thrown, || would go on waiting for the
    // timer, because it waits for one side to succeed. The losing side is cancelled, and index 1
    // means the deadline passed; it covers all of `bytes`, not each partial write.
    auto outcome = co_await (asio::async_write(conn.socket, asio::buffer(bytes), as_tuple(asio::use_awaitable)) ||
                             timer.async_wait(as_tuple(asio::use_awaitable)));
    if (outcome.index() == 1) co_return std::unexpected(timed_out());
    auto [ec, n] = std::get<0>(outcome);
    if (ec) co_return std::unexpected(NetError::io(ec));
    co_return IoResult{};
}

asio::awaitable<std::uint64_t> finish(Connection& conn) {
    using namespace asio::experimental::awaitable_operators;
    std::error_code ignored;
    conn.socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    // Emptied before it is called, so it runs at most once, and called before the drain, so it
    // does not wait for the client.
    if (auto done = std::exchange(conn.reply_done, {})) done();

    const auto& limits = conn.limits;
    const auto end = Clock::now() + limits.drain_total;
    std::array<char, 16 * 1024> scratch;
    std::uint64_t discarded = 0;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (discarded < limits.drain_bytes) {
        const auto now = Clock::now();
        if (now >= end) break;
        // One read waits drain_read at most, and never beyond the overall end: with 200 ms left
        // and a drain_read of 500 ms, the wait is 200 ms.
        timer.expires_at(std::min(now + limits.drain_read, end));
        // With 1,000 bytes of the allowance left, room is 1,000 and not 16,384, so `discarded`
        // never passes drain_bytes.
        const auto room = static_cast<std::size_t>(
            std::min<std::uint64_t>(scratch.size(), limits.drain_bytes - discarded));
        auto outcome = co_await (conn.socket.async_read_some(asio::buffer(scratch.data(), room),
                                                             as_tuple(asio::use_awaitable)) ||
                                 timer.async_wait(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 1) break;
        auto [ec, n] = std::get<0>(outcome);
        if (ec) break;
        discarded += n;
    }
    conn.socket.close(ignored);
    co_return discarded;
}

asio::awaitable<IoResult> send(Connection& conn, const BridgeReply& reply) {
    // Kept in a named local because write_all holds only a view of it across its waits. Head and
    // body each get the full write deadline, so a reply may take up to twice that.
    const auto h = head(reply.status, reply.content_type, reply.body.size(), reply.extra_headers);
    if (auto r = co_await write_all(conn, h, conn.limits.write_deadline); !r) co_return r;
    if (auto r = co_await write_all(conn, reply.body, conn.limits.write_deadline); !r) co_return r;
    co_await finish(conn);
    co_return IoResult{};
}

asio::awaitable<IoResult> json(Connection& conn, std::uint16_t status, const nlohmann::json& value) {
    BridgeReply reply{status, "application/json", {}, value.dump()};
    co_return co_await send(conn, reply);
}

// dump throws on a string that is not valid UTF-8, so `message` has to be valid.
std::string error_body(std::string_view message) { return nlohmann::json{{"error", std::string(message)}}.dump(); }

asio::awaitable<IoResult> error(Connection& conn, std::uint16_t status, std::string_view message) {
    BridgeReply reply{status, "application/json", {}, error_body(message)};
    co_return co_await send(conn, reply);
}

asio::awaitable<IoResult> pin_rejected(Connection& conn, PinCheck check) {
    if (check.kind == PinCheck::Kind::Locked) {
        const auto reply = locked_reply(check.retry_after_s);
        co_return co_await send(conn, reply);
    }
    co_return co_await error(conn, 401, "wrong PIN");
}

}  // namespace quillomare::net::web_bridge::respond

/*
 * Drives the three-message Noise handshake over a connected socket and yields a transport, or the
 * error that stopped it. Each side has a coroutine that alternates `send_message` and
 * `receive_message` on one handshake state, then hands that state to `noise::finish_handshake`.
 * `within` races the whole sequence against a timer, and the responder runs a second, shorter race
 * around its first read. Errors travel as values, so a failed step ends its race at once instead
 * of waiting for the timer.
 */
#include "net/handshake.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <array>
#include <variant>

#include "net/transport.h"

namespace quillomare::net::handshake {

namespace {

using Result = std::expected<noise::NoiseTransport, NetError>;
using Buffer = std::array<std::uint8_t, noise::handshake_buffer_len>;

asio::awaitable<std::expected<void, NetError>> send_message(asio::ip::tcp::socket& socket,
                                                            noise::HandshakeState& hs) {
    // The buffer lives in this coroutine until the awaited write has ended, so the span handed to
    // `write_frame` stays valid. The payload is empty, and just the `*n` bytes produced are sent,
    // not the whole array.
    Buffer out{};
    auto n = hs.write_message({}, out);
    if (!n) co_return std::unexpected(n.error());
    co_return co_await transport::write_frame(socket, std::span<const std::uint8_t>(out.data(), *n));
}

asio::awaitable<std::expected<void, NetError>> receive_message(transport::StreamReader<asio::ip::tcp::socket>& reader,
                                                               std::vector<std::uint8_t>& frame,
                                                               noise::HandshakeState& hs) {
    auto payload = co_await transport::read_frame(reader, frame, transport::max_handshake_len);
    if (!payload) co_return std::unexpected(payload.error());
    Buffer scratch{};  // a peer's payload is read and dropped
    auto n = hs.read_message(*payload, scratch);
    if (!n) co_return std::unexpected(n.error());
    co_return std::expected<void, NetError>{};
}

asio::awaitable<Result> initiator_steps(asio::ip::tcp::socket& socket, const noise::Builder& builder) {
    auto hs = noise::start_handshake(builder, noise::Role::Initiator);
    if (!hs) co_return std::unexpected(hs.error());
    transport::StreamReader reader(socket);
    std::vector<std::uint8_t> frame;
    if (auto r = co_await send_message(socket, *hs); !r) co_return std::unexpected(r.error());
    if (auto r = co_await receive_message(reader, frame, *hs); !r) co_return std::unexpected(r.error());
    if (auto r = co_await send_message(socket, *hs); !r) co_return std::unexpected(r.error());
    co_return noise::finish_handshake(std::move(*hs));
}

// Declared ahead because `responder_steps` needs it before its definition.
asio::awaitable<void> expire(std::chrono::steady_clock::duration limit);

asio::awaitable<Result> responder_steps(asio::ip::tcp::socket& socket, const noise::Builder& builder,
                                        std::chrono::steady_clock::duration first_message,
                                        std::function<void()> on_first_message) {
    using namespace asio::experimental::awaitable_operators;
    auto hs = noise::start_handshake(builder, noise::Role::Responder);
    if (!hs) co_return std::unexpected(hs.error());
    transport::StreamReader reader(socket);
    std::vector<std::uint8_t> frame;
    // The timer covers the complete message, so a peer that trickles bytes gains no time. The race
    // resumes here after both sides have finished, the cancelled one included, so nothing still
    // uses `reader`, `frame` or `hs` afterwards. The outer limit keeps running: with the defaults,
    // message 1 has 2 of the 10 seconds.
    auto first = co_await (receive_message(reader, frame, *hs) || expire(first_message));
    if (first.index() == 1) co_return std::unexpected(NetError::timeout(timeout_step::noise_handshake));
    // Index 0 means just that the read ended first; it may still hold an error.
    if (auto& r = std::get<0>(first); !r) co_return std::unexpected(r.error());
    // The default callback is empty, and calling an empty `std::function` throws.
    if (on_first_message) on_first_message();
    if (auto r = co_await send_message(socket, *hs); !r) co_return std::unexpected(r.error());
    if (auto r = co_await receive_message(reader, frame, *hs); !r) co_return std::unexpected(r.error());
    co_return noise::finish_handshake(std::move(*hs));
}

asio::awaitable<void> expire(std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // With `as_tuple` a cancelled wait returns its error code instead of throwing, so losing the
    // race is an ordinary end for the timer.
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

// The steps race the timer; the loser is cancelled, which for the steps means their socket
// operation ends at once.
asio::awaitable<Result> within(asio::awaitable<Result> steps, std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    // Neither coroutine starts before this await, so the limit counts from here and not from when
    // `steps` was created.
    auto outcome = co_await (std::move(steps) || expire(limit));
    // An error from the steps, such as the responder's own first-message timeout, also arrives as
    // index 0 and passes through unchanged.
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
    co_return std::unexpected(NetError::timeout(timeout_step::noise_handshake));
}

}  // namespace

asio::awaitable<Result> run_initiator(asio::ip::tcp::socket& socket, const noise::Builder& builder,
                                      std::chrono::steady_clock::duration limit) {
    // The socket and builder are held by reference and must outlive the await. After a timeout a
    // frame may be half sent or half read, so the stream cannot be used for another handshake.
    co_return co_await within(initiator_steps(socket, builder), limit);
}

asio::awaitable<Result> run_responder(asio::ip::tcp::socket& socket, const noise::Builder& builder,
                                      std::chrono::steady_clock::duration limit,
                                      std::chrono::steady_clock::duration first_message,
                                      std::function<void()> on_first_message) {
    co_return co_await within(responder_steps(socket, builder, first_message, std::move(on_first_message)), limit);
}

}  // namespace quillomare::net::handshake

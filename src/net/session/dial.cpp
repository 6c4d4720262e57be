/*
 * Opens an outgoing session in stages: a TCP connect raced against a timer, the socket options,
 * the handshake on that socket, then `start`, which takes over the socket and the transport. The
 * first failure ends the dial, except a refused send-buffer bound. Whether a bound is given also
 * tells video from control connections: it decides the buffer option, the log note and the timing
 * object. On an early return the socket is still a local, so its destructor closes it.
 */
#include "net/session/dial.h"

#include "core/log.h"
#include "net/handshake.h"
#include "net/noise.h"
#include "net/session/sock_bounds.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillomare::net::session {
namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

asio::awaitable<std::expected<void, NetError>> connect_within(asio::ip::tcp::socket& socket,
                                                              const asio::ip::tcp::endpoint& peer,
                                                              std::chrono::nanoseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(limit);
    // The first to finish wins and `||` cancels the other. as_tuple turns errors into plain
    // results: a refused connect then ends the race at once, whereas an exception would make `||`
    // go on waiting for the timer.
    auto outcome = co_await (socket.async_connect(peer, as_tuple(use_awaitable)) || timer.async_wait(as_tuple(use_awaitable)));
    if (outcome.index() == 1) co_return std::unexpected(NetError::timeout(timeout_step::tcp_connect));
    // The outer get picks the connect's branch of the variant, the inner one the error code in its
    // tuple.
    if (auto ec = std::get<0>(std::get<0>(outcome))) co_return std::unexpected(NetError::io(ec));
    co_return std::expected<void, NetError>{};
}

}  // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, NetError>> connect_socket(
    std::optional<std::size_t> send_buffer_bound, asio::ip::tcp::endpoint peer, std::chrono::nanoseconds limit) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    if (auto connected = co_await connect_within(socket, peer, limit); !connected)
        co_return std::unexpected(connected.error());

    std::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) co_return std::unexpected(NetError::io(ec));

    if (send_buffer_bound) {
        socket.set_option(asio::socket_base::send_buffer_size(static_cast<int>(*send_buffer_bound)), ec);
        if (ec)
            core::log::get("quillomare_net::session::sock_bounds")
                ->warn("could not bound the video send buffer error={} bytes={}", ec.message(), *send_buffer_bound);
    } else {
        sock_bounds::note_unbounded_control();
    }
    co_return std::move(socket);
}

asio::awaitable<std::expected<Session, NetError>> dial(std::optional<std::size_t> send_buffer_bound,
                                                      asio::ip::tcp::endpoint peer,
                                                      const identity::Identity& identity, DialLimits limits,
                                                      asio::any_io_executor home) {
    // The two limits run one after the other, so with the defaults a dial can take about 5 + 10 =
    // 15 s.
    auto connected = co_await connect_socket(send_buffer_bound, peer, limits.connect);
    if (!connected) co_return std::unexpected(connected.error());
    asio::ip::tcp::socket socket = std::move(*connected);

    auto builder = noise::new_builder(identity.private_key);
    if (!builder) co_return std::unexpected(builder.error());
    auto transport = co_await handshake::run_initiator(socket, *builder, limits.handshake);
    if (!transport) co_return std::unexpected(transport.error());

    std::shared_ptr<VideoSendTiming> timing;
    // Stays null for a control connection, and `start` is then given the null pointer.
    if (send_buffer_bound) timing = std::make_shared<VideoSendTiming>();
    co_return start(std::move(socket), std::move(*transport), std::move(timing), std::move(home));
}

}  // namespace quillomare::net::session

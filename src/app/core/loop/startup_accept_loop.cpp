/*
 * Runs the listener as one endless coroutine that turns accepted sockets into detached session
 * tasks. A connection passes the address filter, then the rate limit, then the slot pool, and the
 * first refusal drops it by letting the socket go out of scope. The session task takes over the
 * socket and the permit, so the slot is no longer this loop's to return. Warnings draw on one line
 * budget, which is handed on to the sessions with the limits.
 */
#include "app/core/loop/startup_accept_loop.h"

#include "app/sessions/dial_failure.h"
#include "core/log.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillomare::app::core::startup {
namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;
constexpr const char* startup_target = "quillomare_app::core::startup";

}  // namespace

asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, AcceptLoopConfig config) {
    auto log = qc::log::get(startup_target);
    auto executor = co_await asio::this_coro::executor;
    HandshakeRateLimit rate;
    // Permits keep the slot table alive themselves, so handshakes still running may outlast this
    // loop.
    HandshakePermits permits(executor, config.handshakes_at_once, config.handshakes_per_address);
    const qc::Uuid own_uuid = net::identity::device_uuid(config.identity->public_key);
    // Every line below can be had for one connection; a host that opens a hundred a second
    // must not write a hundred lines a second.
    if (!config.limits.warnings)
        config.limits.warnings = std::make_shared<qc::log::LineBudget>("session-port warnings", config.clock);
    auto& warnings = *config.limits.warnings;

    for (;;) {
        std::tuple<asio::error_code, asio::ip::tcp::socket> accepted =
            co_await listener.async_accept(as_tuple(use_awaitable));
        if (auto ec = std::get<0>(accepted)) {
            if (ec == asio::error::operation_aborted) co_return;
            if (warnings.admit(log)) log->warn("accept error: {}", net::NetError::io(ec).to_string());
            // Without the pause, an error that persists, such as running out of file descriptors,
            // would make this loop spin.
            asio::steady_timer pause(executor, config.accept_error_pause);
            std::tuple<asio::error_code> waited = co_await pause.async_wait(as_tuple(use_awaitable));
            if (std::get<0>(waited)) co_return;
            continue;
        }
        asio::ip::tcp::socket socket = std::move(std::get<1>(accepted));
        std::error_code ec;
        asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
        if (ec) continue;  // gone already
        if (config.peer_of) peer = config.peer_of(peer);
        const auto ip = peer.address();

        if (config.restrict_incoming_to_lan && !is_lan_address(ip)) {
            if (warnings.admit(log))
                log->warn("refusing non-LAN connection from {} (restrict_incoming_to_lan)", ip.to_string());
            continue;
        }
        // Counted before a slot is sought, so an attempt that the pool then refuses still uses up
        // part of the address's window. While the filter is on, addresses outside the LAN never
        // reach the rate table.
        if (!rate.admit(ip, config.clock->now())) {
            if (warnings.admit(log)) log->warn("handshake rate limit hit for {} — dropping connection", ip.to_string());
            continue;
        }
        auto admitted = permits.try_acquire(peer);
        if (!admitted) {
            const bool per_address = admitted.error() == HandshakePermits::Refusal::PerAddress;
            // The reason is tested before the budget in both branches, so one refusal asks the
            // budget for at most one line.
            if (per_address && warnings.admit(log))
                log->warn("handshakes from {} already in progress — dropping connection", ip.to_string());
            else if (!per_address && warnings.admit(log))
                log->warn("handshake capacity reached — dropping connection from {}", sessions::endpoint_text(peer));
            continue;
        }
        // The newcomer took the slot of the oldest connection that had not sent its first message.
        if (admitted->displaced && warnings.admit(log))
            log->warn("handshake capacity reached — dropping connection from {}",
                      sessions::endpoint_text(*admitted->displaced));
        // Read anew for each connection, so a changed name or token list reaches the next
        // handshake without restarting the listener.
        net::LocalIntro local{config.device_name.get(), own_uuid, config.tokens.get()};
        asio::co_spawn(executor,
                       sessions::accept_session(std::move(socket), peer, std::move(admitted->permit), config.identity,
                                                std::move(local), config.events, config.limits),
                       asio::detached);
    }
}

}  // namespace quillomare::app::core::startup

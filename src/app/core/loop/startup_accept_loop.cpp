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
    HandshakePermits permits(executor, config.handshakes_at_once, config.handshakes_per_address);
    const qc::Uuid own_uuid = net::identity::device_uuid(config.identity->public_key);

    for (;;) {
        std::tuple<asio::error_code, asio::ip::tcp::socket> accepted =
            co_await listener.async_accept(as_tuple(use_awaitable));
        if (auto ec = std::get<0>(accepted)) {
            if (ec == asio::error::operation_aborted) co_return;
            log->warn("accept error: {}", net::NetError::io(ec).to_string());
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
            log->warn("refusing non-LAN connection from {} (restrict_incoming_to_lan)", ip.to_string());
            continue;
        }
        if (!rate.admit(ip, config.clock->now())) {
            log->warn("handshake rate limit hit for {} — dropping connection", ip.to_string());
            continue;
        }
        auto admitted = permits.try_acquire(peer);
        if (!admitted) {
            if (admitted.error() == HandshakePermits::Refusal::PerAddress)
                log->warn("handshakes from {} already in progress — dropping connection", ip.to_string());
            else
                log->warn("handshake capacity reached — dropping connection from {}", sessions::endpoint_text(peer));
            continue;
        }
        // The newcomer took the slot of the oldest connection that had sent nothing.
        if (admitted->displaced)
            log->warn("handshake capacity reached — dropping connection from {}",
                      sessions::endpoint_text(*admitted->displaced));
        net::LocalIntro local{config.device_name.get(), own_uuid, config.tokens.get()};
        asio::co_spawn(executor,
                       sessions::accept_session(std::move(socket), peer, std::move(admitted->permit), config.identity,
                                                std::move(local), config.events, config.limits),
                       asio::detached);
    }
}

}  // namespace quillomare::app::core::startup

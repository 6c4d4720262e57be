#include "app/sessions/accept.h"

#include "app/sessions/dial_failure.h"
#include "core/log.h"
#include "net/handshake.h"
#include "net/noise.h"
#include "net/session/sock_bounds.h"
#include "net/transport.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillomare::app::sessions {
namespace {

using asio::experimental::as_tuple;
using asio::use_awaitable;

// Handshake, greeting and answer; the session on success.
asio::awaitable<std::expected<net::session::Session, net::NetError>> admit(asio::ip::tcp::socket& socket,
                                                                          const net::identity::Identity& identity,
                                                                          const net::LocalIntro& local,
                                                                          AcceptLimits limits, net::PeerIntro& intro,
                                                                          const asio::any_io_executor& home,
                                                                          std::function<void()> on_first_message) {
    std::error_code ec;
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    if (ec) co_return std::unexpected(net::NetError::io(ec));
    // The role of an incoming connection is known only from its Hello: never bound here.
    net::session::sock_bounds::note_unbounded_control();

    auto builder = net::noise::new_builder(identity.private_key);
    if (!builder) co_return std::unexpected(builder.error());
    auto transport = co_await net::handshake::run_responder(socket, *builder, limits.handshake,
                                                            std::min(limits.first_message, limits.handshake),
                                                            std::move(on_first_message));
    if (!transport) {
        if (transport.error().kind() == net::NetError::Kind::UnsupportedVersion) {
            // An empty frame of our version lets the dialling peer tell its user in its own words.
            static constexpr std::uint8_t answer[] = {net::transport::frame_version, 0, 0, 0, 0};
            co_await asio::async_write(socket, asio::buffer(answer), as_tuple(use_awaitable));
        }
        co_return std::unexpected(transport.error());
    }

    net::session::Session session = net::session::start(std::move(socket), std::move(*transport), nullptr, home);
    auto peer = co_await intro_exchange(session, IntroKind::Hello, limits.intro);
    if (!peer) co_return std::unexpected(peer.error());
    qc::Packet welcome = intro_packet(local, IntroKind::Welcome, peer->role, qc::DialIntent::Manual);
    if (auto sent = co_await send_intro(session, std::move(welcome)); !sent) co_return std::unexpected(sent.error());
    intro = std::move(*peer);
    co_return std::move(session);
}

}  // namespace

asio::awaitable<void> accept_session(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                     app::core::startup::HandshakePermits::Permit permit,
                                     std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                     std::shared_ptr<net::SessionEventSink> events, AcceptLimits limits) {
    auto log = qc::log::get("quillomare_app::sessions");
    net::PeerIntro intro;
    // Until the peer's whole first message is in, within its limit from the admission, the
    // listener may give this slot to a newcomer: a byte now and then does not keep it.
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (admit(socket, *identity, local, limits, intro, events->home(), [&permit] { permit.heard(); }) ||
                             permit.given_away());
    if (outcome.index() == 1) co_return;  // the listener gave the slot away and said so
    auto session = std::move(std::get<0>(outcome));
    if (!session) {
        const auto& error = session.error();
        const bool write = !limits.warnings || limits.warnings->admit(log);
        if (error.kind() == net::NetError::Kind::UnsupportedVersion) {
            if (write) log->warn("incoming connection from {} speaks v{}", endpoint_text(peer), error.version());
            net::SessionEvent event = net::IncomingVersionMismatch{peer.address(), error.version()};
            co_await events->send(std::move(event));
        } else {
            if (write) log->warn("incoming connection from {} failed: {}", endpoint_text(peer), error.to_string());
        }
        co_return;
    }
    if (intro.role == qc::StreamRole::Video) {
        const qc::Uuid uuid = intro.uuid;
        net::SessionEvent event = net::VideoConnected{std::make_shared<net::session::Session>(std::move(*session)), uuid, false};
        co_await events->send(std::move(event));
    } else {
        net::SessionEvent event = net::SessionUp{std::move(intro), std::make_shared<net::session::Session>(std::move(*session)), false,
                                                  peer.address()};
        co_await events->send(std::move(event));
    }
    (void)permit;  // released here, after the core took the event
}

}  // namespace quillomare::app::sessions

#include "app/sessions/address.h"

#include "app/core/base/events.h"
#include "app/sessions/dial_failure.h"
#include "app/sessions/intro.h"
#include "core/log.h"
#include "net/session/dial.h"

#include <cerrno>

namespace quillomare::app::sessions::address {

TypedDialProblem classify(const net::NetError& error) {
    using Kind = net::NetError::Kind;
    if (error.kind() == Kind::Io) {
        const auto& io = error.io_error();
        if (io.os_code == EHOSTUNREACH) return typed_dial::Unreachable{};
        if (io.os_code == EACCES || io.os_code == EPERM) return typed_dial::Unreachable{};
        if (io.os_code == ENETUNREACH) return typed_dial::Unreachable{};
        if (io.kind == net::IoKind::ConnectionRefused) return typed_dial::Refused{};
        if (io.kind == net::IoKind::TimedOut) return typed_dial::TimedOut{};
    }
    if (error.kind() == Kind::UnsupportedVersion) return typed_dial::VersionMismatch{error.version()};
    if (error.kind() == Kind::Timeout) return typed_dial::TimedOut{};
    if (auto advice = dial_failure_text(error)) return typed_dial::Other{std::move(*advice)};
    return typed_dial::Other{error.to_string()};
}

asio::awaitable<void> dial_typed_address(asio::ip::tcp::endpoint addr,
                                         std::shared_ptr<const net::identity::Identity> identity,
                                         net::LocalIntro local, core::events::Sender events, TypedDialLimits limits,
                                         asio::any_io_executor home) {
    auto failed = [&](const net::NetError& error) -> core::events::CoreEvent {
        qc::log::get(log_target)->info("dial to a typed address failed: {} addr={}", error.to_string(),
                                         endpoint_text(addr));
        return core::events::CoreEvent{core::events::AddressDialResult{classify(error), addr}};
    };
    auto session =
        co_await net::session::dial(std::nullopt, addr, *identity, {limits.connect, limits.handshake}, std::move(home));
    if (!session) {
        auto event = failed(session.error());
        co_await events.send(std::move(event));
        co_return;
    }
    qc::Packet hello = intro_packet(local, IntroKind::Hello, qc::StreamRole::Control, qc::DialIntent::Manual);
    if (auto sent = co_await send_intro(*session, std::move(hello)); !sent) {
        auto event = failed(sent.error());
        session = std::unexpected(net::NetError::closed());  // dropped before the report
        co_await events.send(std::move(event));
        co_return;
    }
    auto intro = co_await intro_exchange(*session, IntroKind::Welcome, limits.intro);
    if (!intro) {
        auto event = failed(intro.error());
        session = std::unexpected(net::NetError::closed());
        co_await events.send(std::move(event));
        co_return;
    }
    auto shared = std::make_shared<net::session::Session>(std::move(*session));
    core::events::CoreEvent up{core::events::SessionUp{std::move(*intro), std::move(shared), true, addr.address()}};
    co_await events.send(std::move(up));
}

}  // namespace quillomare::app::sessions::address

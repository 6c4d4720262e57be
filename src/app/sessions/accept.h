#pragma once
// One admitted incoming connection: handshake as responder, the peer's Hello, our Welcome,
// and one event for the core.

#include "app/core/loop/startup_admission.h"
#include "app/sessions/intro.h"
#include "core/log_budget.h"
#include "net/handshake.h"
#include "net/identity.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

namespace quillomare::app::sessions {

struct AcceptLimits {
    std::chrono::nanoseconds handshake = std::chrono::seconds(10);
    std::chrono::nanoseconds first_message = net::handshake::first_message_limit;
    std::chrono::nanoseconds intro = std::chrono::seconds(10);
    // Shared with the listener: how many warnings any host's connections may write. None:
    // every one is written.
    std::shared_ptr<qc::log::LineBudget> warnings;
};

// Sends SessionUp or VideoConnected on success, IncomingVersionMismatch when the peer
// speaks another protocol version, nothing otherwise. The permit is held until it ends; until
// the peer's first handshake message is in, the listener may give it to a newcomer, which
// ends this.
asio::awaitable<void> accept_session(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint peer,
                                     app::core::startup::HandshakePermits::Permit permit,
                                     std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                     std::shared_ptr<net::SessionEventSink> events, AcceptLimits limits = {});

}  // namespace quillomare::app::sessions

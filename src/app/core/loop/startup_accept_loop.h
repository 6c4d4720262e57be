#pragma once
// The session listener's loop: accept, filter, rate-limit, cap, and hand each admitted
// connection to its own accept task.

#include "app/core/loop/startup_admission.h"
#include "app/sessions/accept.h"
#include "core/clock.h"
#include "core/watch.h"
#include "net/identity.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::app::core::startup {

struct AcceptLoopConfig {
    std::shared_ptr<const net::identity::Identity> identity;
    qc::Watch<std::string> device_name;                 // the core's name slot
    qc::Watch<std::vector<std::string>> tokens;         // the core's token slot
    std::shared_ptr<net::SessionEventSink> events;
    bool restrict_incoming_to_lan = true;
    const qc::Clock* clock = &qc::system_clock();
    std::size_t handshakes_at_once = HandshakePermits::default_count;
    std::size_t handshakes_per_address = HandshakePermits::default_per_address;
    std::chrono::nanoseconds accept_error_pause = std::chrono::seconds(1);
    sessions::AcceptLimits limits{};
    // Where a connection comes from as far as the filter and the limits are concerned: its
    // remote endpoint, unless a test says otherwise.
    std::function<asio::ip::tcp::endpoint(const asio::ip::tcp::endpoint&)> peer_of;
};

// Runs until cancelled (the core aborts it when it stops).
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor listener, AcceptLoopConfig config);

}  // namespace quillomare::app::core::startup

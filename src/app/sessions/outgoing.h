#pragma once
// Sessions this computer dials: the control session to a known device and the video
// connection of an extended display. Each reports exactly one event and never retries.

#include "app/sessions/intro.h"
#include "net/identity.h"
#include "net/session/dial.h"
#include "net/session_events.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <memory>

namespace quillomare::app::sessions {

struct DialTimings {
    net::session::DialLimits dial{};
    std::chrono::nanoseconds intro = std::chrono::seconds(10);
};

// SessionUp when `peer` answered at `addr`, DialFailed with the user text otherwise.
asio::awaitable<void> run_session(qc::Uuid peer, asio::ip::tcp::endpoint addr,
                                  std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                  qc::DialIntent intent, std::shared_ptr<net::SessionEventSink> events,
                                  DialTimings timings = {});

// Runs run_session detached on `executor`.
void spawn_session(const asio::any_io_executor& executor, qc::Uuid peer, asio::ip::tcp::endpoint addr,
                   std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                   qc::DialIntent intent, std::shared_ptr<net::SessionEventSink> events, DialTimings timings = {});

// The video connection to `peer`, whose static key must be `trusted_key`: VideoConnected or
// VideoDialFailed.
asio::awaitable<void> dial_video(asio::ip::tcp::endpoint addr, qc::Uuid peer, net::identity::Key trusted_key,
                                 std::shared_ptr<const net::identity::Identity> identity, net::LocalIntro local,
                                 std::shared_ptr<net::SessionEventSink> events, DialTimings timings = {});

}  // namespace quillomare::app::sessions

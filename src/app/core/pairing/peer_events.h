#pragma once
// What the core does with a live session's round trips and the peer's pings (samples of
// the clock difference); the packets its runner hands on go to the inbound router.

#include "app/core/base/events.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::peer_events {

asio::awaitable<void> on_rtt(CoreState& state, events::Rtt event);
asio::awaitable<void> on_peer_ping(CoreState& state, events::PeerPing event);

}  // namespace quillomare::app::core::peer_events

#pragma once
// What the core does when the session layer reports on a peer: a control session came up
// (the pairing gate), a dial failed, a session ended, a computer speaking another protocol
// version knocked.

#include "app/core/base/events.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::session_events {

asio::awaitable<void> on_session_up(CoreState& state, events::SessionUp event);
asio::awaitable<void> on_dial_failed(CoreState& state, events::DialFailed event);
asio::awaitable<void> on_session_closed(CoreState& state, events::SessionClosed event);
asio::awaitable<void> on_version_mismatch(CoreState& state, events::IncomingVersionMismatch event);

}  // namespace quillomare::app::core::session_events

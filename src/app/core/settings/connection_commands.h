#pragma once
// The commands through which the user looks for computers, connects to one, disconnects,
// forgets a trusted one, and makes a fresh window show the whole current state.

#include "core/uuid.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::connection_commands {

namespace qc = quillomare::core;

asio::awaitable<void> stop_discovery(CoreState& state);

// Everything the window shows, in its fixed order.
asio::awaitable<void> resync_ui(CoreState& state);

// Connect: the peer may be dialled automatically again, its back-off is forgotten, and it
// is dialled now.
asio::awaitable<void> connect(CoreState& state, qc::Uuid peer);

// Disconnect (also the first step of ForgetDevice): the peer is not dialled automatically
// any more, control spans with it end, and its session is told Bye and dropped.
asio::awaitable<void> disconnect(CoreState& state, qc::Uuid peer);

asio::awaitable<void> forget_device(CoreState& state, qc::Uuid peer);

}  // namespace quillomare::app::core::connection_commands

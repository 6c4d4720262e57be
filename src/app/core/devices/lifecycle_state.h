#pragma once
// Turning an accepted session into a connected device.

#include "app/core/base/events.h"
#include "app/core/base/tasks.h"
#include "net/intro.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::lifecycle {

// A runner that already runs for the session (a pending pairing's), with its generation.
struct RunningRunner {
    OwnedTask task;
    std::uint64_t gen = 0;
};

// The accepted session becomes the peer's connected session: registered with its runner,
// trusted address noted, placed in the arrangement, told our size and arrangement, UI told.
asio::awaitable<void> device_connected(CoreState& state, net::PeerIntro intro, events::SessionPtr session,
                                       bool initiated_by_us, std::optional<RunningRunner> running = std::nullopt);

}  // namespace quillomare::app::core::lifecycle

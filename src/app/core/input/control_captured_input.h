#pragma once
// What the core does with each event the platform capture reports: input while
// controlling goes to the peer (a run of motion already queued is summed first), chords go
// to the hot keys, a lost capture brings control home, a barrier hit may cross.

#include "platform/input.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

asio::awaitable<void> on_capture_event(CoreState& state, platform::input::CaptureEvent event);

}  // namespace quillomare::app::core::control

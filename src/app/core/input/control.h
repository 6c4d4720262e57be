#pragma once
// Ending the spans of control: this computer controlling a peer, or being controlled.

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

// Stops the capture without placing the pointer, clears the motion sums and tells the UI
// that nothing is controlled. Nothing happens while no peer is controlled.
asio::awaitable<void> end_controlling_span(CoreState& state);

// This computer stops being controlled: input is local again.
void end_controlled_span(CoreState& state);

}  // namespace quillomare::app::core::control

#pragma once
// Hot keys: the switch and lock chords armed in the platform's input hooks.

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::hotkeys {

// Arms the chords when `switch_hotkeys` is on (disarms them otherwise) and records whether
// the platform took them; nothing without a capture object.
void arm_hotkeys(CoreState& state);

// Sets or clears the input lock (the pointer stays on this computer), tells the user and
// the UI.
asio::awaitable<void> set_input_lock(CoreState& state, bool on);

}  // namespace quillomare::app::core::hotkeys

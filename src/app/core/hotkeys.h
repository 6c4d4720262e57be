#pragma once
// Hot keys: the switch and lock chords armed in the platform's input hooks.

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::hotkeys {

// Arms the chords when `switch_hotkeys` is on (disarms them otherwise) and records whether
// the platform took them; nothing without a capture object.
void arm_hotkeys(CoreState& state);

}  // namespace quillomare::app::core::hotkeys

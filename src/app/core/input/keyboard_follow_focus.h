#pragma once
// Follow-focus keyboard sharing, the keys' side: what the platform forwarded goes to the
// follow target (control_follow_focus.h picks it), and is released there at the end.

#include "platform/input.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

// A key the platform forwarded for keyboard sharing: sent to the follow target.
void forward_key(CoreState& state, const platform::input::InputEvent& event);

// Releases at the last target every key and modifier still held there.
void end_keyboard_forward(CoreState& state);

}  // namespace quillomare::app::core::keyboard

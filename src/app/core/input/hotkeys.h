#pragma once
// Hot keys: the switch and lock chords, armed in the platform's input hooks while this
// computer is local and matched by the forwarding while it controls a peer, and what each
// chord does.

#include "platform/input.h"

#include <asio/awaitable.hpp>

#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::hotkeys {

inline constexpr std::string_view log_target = "quillomare_app::core::hotkeys";

// Arms the chords when `switch_hotkeys` is on (disarms them otherwise) and records whether
// the platform took them; nothing without a capture object.
void arm_hotkeys(CoreState& state);

// A chord: SwitchTo(1) brings control home, SwitchTo(n) takes the (n - 1)-th connected
// computer in reading order, ToggleLock flips the lock of the computer the pointer is on,
// ToggleExtend starts or stops an extended display. Nothing while `switch_hotkeys` is off.
asio::awaitable<void> handle_hotkey(CoreState& state, platform::input::HotkeyAction action);

// Sets or clears the input lock (the pointer stays on this computer), tells the user and
// the UI.
asio::awaitable<void> set_input_lock(CoreState& state, bool on);

}  // namespace quillomare::app::core::hotkeys

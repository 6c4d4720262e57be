#pragma once
// The outbound keyboard's bookkeeping: the modifier byte sent with every key (bit i is HID
// usage 224 + i: left Ctrl, Shift, Alt, GUI, then the right ones), the Ctrl/GUI swap for a
// peer of the other family, the chords recognised while controlling, the keys held down at
// the peer, and the Ctrl double-tap.

#include "app/core/base/control_state.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

inline constexpr std::uint32_t left_ctrl = 224, left_shift = 225, left_alt = 226, left_gui = 227;
inline constexpr std::uint32_t right_ctrl = 228, right_shift = 229, right_alt = 230, right_gui = 231;

// Left Shift and left Alt in the modifier byte.
inline constexpr std::uint8_t shift_and_alt = 0b0000'0110;

// The most keys InputHeld lists.
inline constexpr std::size_t max_held_keys = 16;
// Two Ctrl presses at most this far apart are a double tap.
inline constexpr std::uint64_t double_tap_ms = 400;

constexpr bool is_modifier_usage(std::uint32_t usage) { return usage >= left_ctrl && usage <= right_gui; }

// Left and right Ctrl trade places with left and right GUI; any other usage is unchanged.
std::uint32_t swap_ctrl_gui(std::uint32_t usage);

// Clears from `mask` each of Ctrl, Shift, Alt and GUI that `reported` shows neither left nor
// right (with `swap`, a released Ctrl clears the GUI bits and a released GUI the Ctrl bits).
std::uint8_t reconcile_modifiers(std::uint8_t mask, std::uint8_t reported, bool swap);

// `mask` with the bit of a modifier usage set (pressed) or cleared; other usages leave it.
std::uint8_t with_modifier(std::uint8_t mask, std::uint32_t usage, bool pressed);

// The chord a key press makes with the local modifiers: Ctrl and Alt down, Shift and GUI up,
// and the key a top-row or keypad digit 1 to 9, L or M.
std::optional<platform::input::HotkeyAction> chord_for(std::uint32_t usage, const LocalMods& mods);

// A Ctrl press at `now_ms` (Unix ms): true when it is the second of a double tap. A first
// press arms the detector; a hit disarms it.
bool double_tap(DoubleTap& detector, std::uint64_t now_ms);

// Keeps the list of non-modifier keys held at `target`: a new target starts a new list; a
// press adds the key unless listed or the list is full; a release removes it.
void track_held_key(ControlState& control, const qc::Uuid& target, std::uint32_t usage, bool pressed);

}  // namespace quillomare::app::core::keyboard

#pragma once
// Outbound input forwarding: while this computer controls a peer, each event the capture
// swallowed becomes a packet for that peer (motion summed and flushed on its interval,
// buttons, wheel, keys with the modifier byte, typed text), chords typed meanwhile become
// hot-key actions, and a Ctrl double-tap brings control home. The keys held at the peer
// are reported to it every 150 ms, so that it can release any whose release was lost.

#include "core/uuid.h"
#include "platform/input.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

inline constexpr std::chrono::milliseconds input_held_every{150};

// One captured event while controlling; dropped otherwise. A chord is not sent: its action
// is returned for the hot-key handling.
std::optional<platform::input::HotkeyAction> forward_input(CoreState& state, const platform::input::InputEvent& event);

// Applies a modifier key's press or release to the byte sent with keys and returns it.
std::uint8_t update_modifier_mask(CoreState& state, std::uint32_t usage, bool pressed);

// On every input tick: InputHeld with the keys held at the current target, at most every
// 150 ms; a list whose target is no longer current is dropped.
void send_input_held(CoreState& state);

}  // namespace quillomare::app::core::keyboard

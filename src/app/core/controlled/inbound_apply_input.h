#pragma once
// Remote input applied on this computer: a controlling peer's pointer, buttons, wheel,
// keys and text injected through the platform, the modifier keys it holds kept in step,
// and the pointer watched on its behalf: driven off a screen side it goes back to the
// controller or on to the computer placed there.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::inbound {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::inbound";

// At most this many wheel notches (15 units each) a packet, per axis.
inline constexpr double max_scroll_notches = 30.0;
inline constexpr double scroll_units_per_notch = 15.0;
// A crossing back on a platform that asks for a dwell waits this long.
inline constexpr std::chrono::milliseconds crossing_dwell{250};
// Typed text of a key: 1 to 32 bytes of printable characters.
inline constexpr std::size_t max_key_text_bytes = 32;

// One input packet from the controller (or, for keys, from the peer the keyboard gate let
// through); other kinds are ignored.
void apply_input(CoreState& state, const qc::Uuid& sender, const qc::Packet& packet);

// Presses or releases each modifier whose bit differs between the injected mask and
// `target`, left Ctrl first.
void apply_modifier_mask(CoreState& state, std::uint8_t target);

// Records a non-modifier key pressed (or released) here by injection.
void note_injected_key(CoreState& state, std::uint32_t usage, bool pressed);

// 1 to 32 bytes of valid UTF-8 with no control character.
bool valid_key_text(std::string_view text);

}  // namespace quillomare::app::core::inbound

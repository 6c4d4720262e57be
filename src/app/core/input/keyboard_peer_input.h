#pragma once
// What a controlled peer's input is shaped by: its per-device settings (pointer gain and
// acceleration, scroll speed and direction, the Ctrl/GUI swap) and what its operating
// system takes (typed text, or keys).

#include "core/config.h"
#include "core/uuid.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::keyboard {

namespace qc = quillomare::core;

// Ctrl and GUI trade places: the peer asks for it, both operating systems are known, and
// exactly one of them is macOS.
bool swap_modifiers_for(const CoreState& state, const qc::Uuid& peer);

// The peer types text itself (macOS, Windows); any other peer gets keys.
bool peer_takes_key_text(const CoreState& state, const qc::Uuid& peer);

}  // namespace quillomare::app::core::keyboard

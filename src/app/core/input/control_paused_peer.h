#pragma once
// The paused peer: the controlled peer reports that its own user holds its pointer. The
// stream is shown paused, and after 30 s of that with no local input here control is let go.

#include "core/uuid.h"

#include <chrono>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

// Auto-release: a controlled peer paused this long, with no local input for `paused_quiet`,
// gets its pointer back.
inline constexpr std::chrono::seconds paused_release_after{30};
inline constexpr std::chrono::seconds paused_quiet{5};

// The controlled peer reports its own user holding (or letting go of) its pointer.
void note_peer_local_hand(CoreState& state, const quillomare::core::Uuid& peer, bool held);

// Input tick: releases a peer whose user has kept its pointer for 30 s while nobody here
// touched the input for 5 s; forgets a pause of a peer no longer controlled.
void check_peer_paused(CoreState& state);

// Offers the UI a paused/resumed report again that found no room earlier.
void resend_peer_paused(CoreState& state);

}  // namespace quillomare::app::core::control

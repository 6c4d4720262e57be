#pragma once
// The local hand on a controlled computer: this computer's own user moving its pointer
// while a peer controls it.

#include "core/uuid.h"
#include "platform/input.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::local_hand {

inline constexpr std::string_view log_target = "quillomare_app::core::local_hand";
// A local hand detected at most this long ago still owns the pointer.
inline constexpr std::uint64_t hand_active_ms = 500;

// Farther than this from where injection last put the pointer counts as moved by hand.
inline constexpr double slop_px = 8.0;

// True when there is an anchor and `point` lies more than 8 px from it.
inline bool moved_past_slop(const std::optional<platform::input::Point>& anchor, const platform::input::Point& point) {
    return anchor && std::hypot(point.x - anchor->x, point.y - anchor->y) > slop_px;
}

// This computer is controlled and its own user moved the pointer within the last 500 ms,
// with no drag under way and the left button up: remote pointer input waits.
bool hand_active(const CoreState& state);

// Records whether the local hand holds the pointer; a change is announced to every peer.
void set_local_hand(CoreState& state, bool held);

}  // namespace quillomare::app::core::local_hand

namespace quillomare::app::core::control {

// The controlled peer reports its own user holding (or letting go of) its pointer.
void note_peer_local_hand(CoreState& state, const quillomare::core::Uuid& peer, bool held);

}  // namespace quillomare::app::core::control

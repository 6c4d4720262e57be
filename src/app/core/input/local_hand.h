#pragma once
// The local hand on a controlled computer: this computer's own user moving its pointer
// while a peer controls it.

#include "platform/input.h"

#include <cmath>
#include <optional>

namespace quillomare::app::core::local_hand {

// Farther than this from where injection last put the pointer counts as moved by hand.
inline constexpr double slop_px = 8.0;

// True when there is an anchor and `point` lies more than 8 px from it.
inline bool moved_past_slop(const std::optional<platform::input::Point>& anchor, const platform::input::Point& point) {
    return anchor && std::hypot(point.x - anchor->x, point.y - anchor->y) > slop_px;
}

}  // namespace quillomare::app::core::local_hand

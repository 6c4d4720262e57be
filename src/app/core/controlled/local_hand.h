#pragma once
// Who is at which computer: the local hand on a controlled computer (its own user moving
// its pointer while a peer controls it) and the local pointer in use on a free computer
// (its user claims the focus).

#include "core/uuid.h"
#include "platform/input.h"

#include <chrono>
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

// Local-hand detection: samples at most 80 ms apart are compared; steps under 1.5 px are
// jitter; within 80 ms of an injection only motion away from the injected point counts, at
// most 3 px a sample; credit older than 300 ms is forgotten; 8 px of credit is a hand.
inline constexpr std::uint64_t sample_gap_ms = 80;
inline constexpr double jitter_px = 1.5;
inline constexpr double injected_credit_px = 3.0;
inline constexpr std::uint64_t credit_window_ms = 300;
inline constexpr double hand_px = 8.0;
// The platform's word on the physical mouse: older than 30 ms, the motion is not the
// hand's; within 12 ms, each sample counts at least 3 px.
inline constexpr std::chrono::milliseconds physical_stale{30};
inline constexpr std::chrono::milliseconds physical_fresh{12};

// The free computer's user claims the focus with 8 px of motion within 300 ms.
inline constexpr double focus_px = 8.0;
inline constexpr std::chrono::milliseconds focus_window{300};

// Takeover and auto-release notifications share one limit.
inline constexpr std::chrono::seconds takeover_notice_every{30};

// True when there is an anchor and `point` lies more than 8 px from it.
inline bool moved_past_slop(const std::optional<platform::input::Point>& anchor, const platform::input::Point& point) {
    return anchor && std::hypot(point.x - anchor->x, point.y - anchor->y) > slop_px;
}

// Input tick, on a controlled computer whose capture has no edge barriers: credits the
// cursor's motion since the last tick to the local hand unless injection explains it, and
// names the takeover once the hand is seen.
void detect_local_hand(CoreState& state);

// Input tick: the pointer is given back to the controller once the hand has rested.
void expire_local_hand(CoreState& state);

// This computer is controlled and its own user moved the pointer within the last 500 ms,
// with no drag under way and the left button up: remote pointer input waits.
bool hand_active(const CoreState& state);

// Records whether the local hand holds the pointer; a change is announced to every peer.
void set_local_hand(CoreState& state, bool held);

// Tells this computer's user who controls the screen and how to take it back (at most once
// in 30 s); `blocked` when the edge they pushed leads to no connected computer.
void notify_takeover(CoreState& state, const quillomare::core::Uuid& controller, bool blocked);

// Edge poll, with the cursor it read: on a free computer that does not hold the focus,
// 8 px of motion within 300 ms claims it.
void note_local_use(CoreState& state, const platform::input::Point& cursor);

}  // namespace quillomare::app::core::local_hand

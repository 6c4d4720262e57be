#pragma once
// Pointer motion while controlling: captured deltas are summed and sent at most once per
// flush interval, scaled by the peer's gain and by an acceleration that grows with the
// pointer's speed between 1000 and 10000 px/s.

#include "core/config.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

namespace qc = quillomare::core;

inline constexpr double slow_px_per_s = 1000.0;
inline constexpr double fast_px_per_s = 10000.0;
// The time a flush measures speed over, at least and at most.
inline constexpr double min_flush_dt_s = 0.002;
inline constexpr double max_flush_dt_s = 0.05;

// The factor for `distance` px moved over `dt_s` seconds: the gain alone up to 1000 px/s,
// gain × accel from 10000 px/s, in a straight line between.
double pointer_factor(const qc::DeviceSettings& settings, double distance, double dt_s);

// Sends the summed motion to the controlled peer (nothing when there is none or the sum
// is zero) and sets the next flush deadline. Motion a busy channel refuses stays summed
// for the next flush.
void flush_motion(CoreState& state);

// The loop's motion flush deadline passed.
asio::awaitable<void> on_flush_timer(CoreState& state);

}  // namespace quillomare::app::core::control

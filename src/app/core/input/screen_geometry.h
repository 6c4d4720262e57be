#pragma once
// Geometry of this computer's own screens: their bounding box, the position of a point
// along one side of it, and where a pointer that arrives through a side is put.

#include "core/edge.h"
#include "platform/input.h"

#include <optional>
#include <span>

namespace quillomare::app::core {

namespace qc = quillomare::core;

struct ScreenBox {
    double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
    friend bool operator==(const ScreenBox&, const ScreenBox&) = default;
};

// The smallest box holding every rectangle; none for an empty list.
std::optional<ScreenBox> screens_bounds(std::span<const platform::input::ScreenRect> rects);

}  // namespace quillomare::app::core

namespace quillomare::app::core::capture_edges {

// Where (x, y) lies along `side` of the box, 0..1; 0 when the box has no extent that way.
double edge_fraction(qc::Edge side, double x, double y, const ScreenBox& box);

}  // namespace quillomare::app::core::capture_edges

namespace quillomare::app::core::control {

// How far inside the screens an arriving pointer is put.
inline constexpr double entry_margin = 12.0;

// Where a pointer arriving through `side` at `fraction` along it is put: 12 px inside the
// screen whose side line lies outermost there, pulled into the nearest screen when that
// point is on none. None without screens.
std::optional<platform::input::Point> entry_point(std::span<const platform::input::ScreenRect> rects, qc::Edge side,
                                                  double fraction);

}  // namespace quillomare::app::core::control

namespace quillomare::app::core::inbound {

// How far inside a screen a pointer held back at the edge is kept.
inline constexpr double inset_px = 6.0;

// When the move from `current` to `proposed` leaves the screens across `side` where that
// side is open (no other screen continues it), the place along that side of the screens'
// box, 0..1; none when the move stays on the screens or meets a covered side.
std::optional<double> exit_fraction(std::span<const platform::input::ScreenRect> rects, qc::Edge side,
                                    const platform::input::Point& current, const platform::input::Point& proposed);

// The point clamped into the screens' box, then onto the nearest screen when it lies on none.
platform::input::Point clamp_to_screens(std::span<const platform::input::ScreenRect> rects,
                                        const platform::input::Point& point);

// `value` kept 6 px inside start..start + length (start + 6 when the screen is narrower).
double inset_coordinate(double start, double length, double value);

}  // namespace quillomare::app::core::inbound

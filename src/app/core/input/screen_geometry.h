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

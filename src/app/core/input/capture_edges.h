#pragma once
// The capture edges: the sides of this computer's place that lead to a connected peer,
// handed to the platform (edge barriers where it uses them, the drag strips everywhere).

#include "app/core/input/screen_geometry.h"
#include "core/edge.h"

#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::capture_edges {

inline constexpr std::string_view log_target = "quillomare_app::core::capture_edges";

// The sides of this computer's place, tried Right, Left, Top, Bottom, with at least one
// neighbour that has a live session; empty without a place.
std::vector<qc::Edge> live_edges(const CoreState& state);

// Re-arms after a change of the arrangement, the sessions, the lock or a span. While
// controlling, a barrier platform's re-arm waits for the span's end.
void arm_capture_edges(CoreState& state);

// Hands the drag strips the live edges; none while controlling, locked or while a native
// drag runs.
void refresh_capture_edges(CoreState& state);

}  // namespace quillomare::app::core::capture_edges

#pragma once
// Repairs of a whole arrangement that move several screens.

#include "core/place.h"
#include "core/uuid.h"

namespace quillomare::core::layout::edit {

// Pushes overlapping screens apart, each move the shortest way out along one axis, in at
// most 8 passes over all pairs in UUID order. `pinned` never moves; sizes never change.
void resolve_overlaps(Layout& layout, const Uuid& pinned);

}  // namespace quillomare::core::layout::edit

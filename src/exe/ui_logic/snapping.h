#pragma once
// Where a dragged arrangement tile would land, asked on every pointer move of a drag: the
// snapped position, alignment guides, whether the spot is free, and the side and stretch
// of this computer it would touch. Nothing is sent to the core until the drop.

#include "core/place.h"
#include "core/uuid.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quillomare::exe::ui_logic {

struct SnapResult {
    std::string side;  // "left", "right", "top", "bottom" or ""
    double guide_x = 0.0;
    double guide_y = 0.0;
    double span_start = 0.0;
    double span_end = 0.0;
    double snapped_x = 0.0;
    double snapped_y = 0.0;
    bool has_guide_x = false;
    bool has_guide_y = false;
    bool free = false;

    friend bool operator==(const SnapResult&, const SnapResult&) = default;
};

// Alignment snaps within this distance of a candidate line.
inline constexpr double snap_align_reach = 220.0;

// `id` is the dragged device's UUID text, (x, y) the requested top-left corner. An id that
// is not a UUID, or a corner that is not finite, gives the empty result.
SnapResult snap_preview(const core::Layout& stored, const std::set<core::Uuid>& present,
                        const std::optional<core::Uuid>& this_device, std::string_view id, double x, double y);

}  // namespace quillomare::exe::ui_logic

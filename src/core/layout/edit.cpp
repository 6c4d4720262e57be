#include "core/layout/edit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/layout.h"

namespace quillomare::core::layout::edit {

namespace {

// The push of smaller magnitude; the second on a tie.
double shorter(double first, double second) {
    return std::abs(first) < std::abs(second) ? first : second;
}

// A free spot for a screen that pushing could not free: the nearest one beside a
// neighbour, else right of everything at its own height.
Place free_spot(const Layout& layout, const Uuid& uuid, const Place& m) {
    const Place snapped = snap_place(layout, uuid, m);
    if (!overlaps_any(layout, uuid, snapped)) return snapped;
    double right = -std::numeric_limits<double>::infinity();
    for (const auto& [id, p] : layout.places) {
        if (id == uuid) continue;
        const double r = p.x + p.w;
        if (std::isfinite(r)) right = std::max(right, r);
    }
    return std::isfinite(right) ? Place{right, m.y, m.w, m.h} : m;
}

}  // namespace

void resolve_overlaps(Layout& layout, const Uuid& pinned) {
    std::vector<Uuid> ids;
    ids.reserve(layout.places.size());
    for (const auto& [id, p] : layout.places) ids.push_back(id);

    for (int pass = 0; pass < 8; ++pass) {
        bool moved = false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            for (std::size_t j = i + 1; j < ids.size(); ++j) {
                const bool j_fixed = ids[j] == pinned;
                const Place& f = layout.places.at(j_fixed ? ids[j] : ids[i]);
                Place& m = layout.places.at(j_fixed ? ids[i] : ids[j]);
                if (!overlaps(m, f)) continue;
                const double dx = shorter(f.x + f.w - m.x, f.x - (m.x + m.w));
                const double dy = shorter(f.y + f.h - m.y, f.y - (m.y + m.h));
                // Pushes come out non-finite only for sides beyond the range of a double;
                // such a screen stays where it is rather than be thrown to infinity.
                if (std::abs(dy) >= std::abs(dx)) {
                    const double x = m.x + dx;
                    if (!std::isfinite(x)) continue;
                    m.x = x;
                } else {
                    const double y = m.y + dy;
                    if (!std::isfinite(y)) continue;
                    m.y = y;
                }
                moved = true;
            }
        }
        if (!moved) break;
    }

    // Pushing can bounce a screen for ever between two others that leave it too little
    // room (a tall screen between one above and one below). Whatever still overlaps is
    // lifted out to a free spot; such a spot overlaps nothing, so one sweep frees all.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < ids.size(); ++j) {
            const bool j_fixed = ids[j] == pinned;
            const Uuid& moving = j_fixed ? ids[i] : ids[j];
            const Place& f = layout.places.at(j_fixed ? ids[j] : ids[i]);
            Place& m = layout.places.at(moving);
            if (!overlaps(m, f)) continue;
            const Place spot = free_spot(layout, moving, m);
            if (std::isfinite(spot.x) && std::isfinite(spot.y)) m = spot;
        }
    }
}

}  // namespace quillomare::core::layout::edit

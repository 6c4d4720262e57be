/*
 * Works out where a dragged tile would land, from the layout and the requested corner alone. Each
 * axis is first pulled to the nearest alignment line on its own, then the layout code's snap_place
 * settles the final rectangle. Guides, the free flag and the touched side are derived from that
 * final rectangle, so they must be computed after it. The work is done on a filtered copy and the
 * stored layout stays unchanged.
 */
#include "exe/ui_logic/snapping.h"

#include "core/layout.h"
#include "exe/ui_logic/device_model.h"

#include <array>
#include <cmath>

namespace quillomare::exe::ui_logic {

namespace {

namespace layout = core::layout;

// A NaN width or height fails the > test, so it is refused along with zero and negative sizes.
bool usable(const core::Place& p) { return p.w > 0.0 && p.h > 0.0 && std::isfinite(p.x) && std::isfinite(p.y); }

// The candidate nearest to `wanted` within reach; the earlier one wins a tie.
struct Nearest {
    double wanted;
    double best;
    double distance = snap_align_reach;
    bool found = false;

    // `best` starts at the wanted coordinate, so an axis with no candidate in reach keeps the
    // requested position.
    explicit Nearest(double w) : wanted(w), best(w) {}
    void offer(double candidate) {
        const double d = std::abs(candidate - wanted);
        // Written as a negated <= so that a NaN distance is rejected too.
        if (!(d <= snap_align_reach)) return;
        if (found && !(d < distance)) return;
        best = candidate;
        distance = d;
        found = true;
    }
};

bool near(double a, double b) { return std::abs(a - b) <= layout::kTolerance; }

// The first of P's three lines within 1 of any of the tile's three lines.
std::optional<double> guide(double p, double ps, double t, double ts) {
    // Both edges come before the centre, so an edge match wins over a centre match. The returned
    // line is the other screen's, not the tile's.
    const std::array<double, 3> lines{p, p + ps, p + ps / 2.0};
    const std::array<double, 3> tile{t, t + ts, t + ts / 2.0};
    for (double l : lines)
        for (double m : tile)
            if (near(l, m)) return l;
    return std::nullopt;
}

}  // namespace

SnapResult snap_preview(const core::Layout& stored, const std::set<core::Uuid>& present,
                        const std::optional<core::Uuid>& this_device, std::string_view id, double x, double y) {
    const auto dragged = core::parse_uuid(id);
    if (!dragged || !std::isfinite(x) || !std::isfinite(y)) return {};

    core::Layout view = layout::retain_present(stored, present);
    const core::Place* own = layout::find_place(view, *dragged);
    // A dragged computer without a place among the present ones is measured with the default Size.
    const auto size = own ? layout::size_or_default(own->w, own->h) : layout::Size{};
    const double w = size.w, h = size.h;

    Nearest nx(x), ny(y);
    for (const auto& [uuid, p] : view.places) {
        // The dragged tile's own old place must not attract it.
        if (uuid == *dragged || !usable(p)) continue;
        // Five left-edge candidates per screen: right of it, left of it, left edges level, right
        // edges level, centred. For a screen at 0 with width 1920 and a 1280 wide tile these are
        // 1920, -1280, 0, 640 and 320; a wanted 1800 goes to 1920, 120 away.
        nx.offer(p.x + p.w);
        nx.offer(p.x - w);
        nx.offer(p.x);
        nx.offer(p.x + p.w - w);
        nx.offer(p.x + p.w / 2.0 - w / 2.0);
        ny.offer(p.y + p.h);
        ny.offer(p.y - h);
        ny.offer(p.y);
        ny.offer(p.y + p.h - h);
        ny.offer(p.y + p.h / 2.0 - h / 2.0);
    }

    const core::Place snapped = layout::snap_place(view, *dragged, {nx.best, ny.best, w, h});

    SnapResult r;
    r.snapped_x = snapped.x;
    r.snapped_y = snapped.y;
    for (const auto& [uuid, p] : view.places) {
        if (uuid == *dragged || !usable(p)) continue;
        // The first screen with a match supplies the guide, and the two axes may take theirs from
        // different screens.
        if (!r.has_guide_x) {
            if (auto g = guide(p.x, p.w, snapped.x, snapped.w)) {
                r.guide_x = *g;
                r.has_guide_x = true;
            }
        }
        if (!r.has_guide_y) {
            if (auto g = guide(p.y, p.h, snapped.y, snapped.h)) {
                r.guide_y = *g;
                r.has_guide_y = true;
            }
        }
        if (r.has_guide_x && r.has_guide_y) break;
    }
    r.free = !layout::overlaps_any(view, *dragged, snapped);

    if (this_device) {
        // The moved copy: the filtered view itself, which is not needed any more.
        layout::set_position(view, *dragged, snapped.x, snapped.y);
        // The order decides when the tile touches several sides: the first one found is reported,
        // right before left, top and bottom.
        for (core::Edge side : {core::Edge::Right, core::Edge::Left, core::Edge::Top, core::Edge::Bottom}) {
            for (const auto& span : layout::neighbours_on_side(view, *this_device, side)) {
                if (span.uuid != *dragged) continue;
                // The cast relies on core::Edge being numbered as edge_label expects, from 0 for
                // left to 3 for bottom.
                r.side = edge_label(static_cast<unsigned>(side));
                r.span_start = span.from;
                r.span_end = span.to;
                return r;
            }
        }
    }
    // Without contact, or while this computer is unknown, `side` stays empty and the span stays 0.
    return r;
}

}  // namespace quillomare::exe::ui_logic

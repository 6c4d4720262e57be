/*
 * Decides how rectangles keyed by UUID touch, where a new or detached one should go, and which
 * stretches of monitor edges stay open. Snapping and automatic placing share one pattern: build
 * candidate rectangles flush against existing places, discard those that collide, and take the
 * smallest key. Coordinates and distances are rounded to 64-bit integers before they enter a key,
 * so candidates are compared lexicographically without NaN. close_gaps joins the two halves, using
 * connected_set to find what is detached and snapping to bring it in. The editing functions change
 * only the places of the Layout they are given, leaving its revision and editor to the caller.
 */
#include "core/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace quillomare::core::layout {

namespace {

// touching_side returns the first match in this order, and open_edge_spans lists its output by it,
// so reordering changes results.
constexpr Edge kSidesLrtb[] = {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom};
// Only steers the walk in connected_set; the set it returns is the same for any order.
constexpr Edge kSidesRltb[] = {Edge::Right, Edge::Left, Edge::Top, Edge::Bottom};
constexpr Place kDefaultRect{0.0, 0.0, kDefaultWidth, kDefaultHeight};

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
// 2^63 is exact as a double, whereas the largest int64 is not and would round up to it. That is
// why the checks use >= at the top but < at the bottom: -2^63 itself still fits.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Ranking value: rounded half away from zero; anything not finite ranks last, and finite
// values beyond the 64-bit range saturate.
std::int64_t rank_value(double v) {
    // Negative infinity ranks last too, not first.
    if (!std::isfinite(v)) return kI64Max;
    const double r = std::round(v);
    if (r >= kTwoTo63) return kI64Max;
    if (r < -kTwoTo63) return kI64Min;
    return static_cast<std::int64_t>(r);
}

// Truncating conversion that saturates and maps NaN to 0.
std::int64_t truncate_i64(double v) {
    // The checks must come before the cast, because converting a NaN or an out-of-range double to
    // an integer is undefined behaviour.
    if (std::isnan(v)) return 0;
    if (v >= kTwoTo63) return kI64Max;
    if (v < -kTwoTo63) return kI64Min;
    return static_cast<std::int64_t>(v);
}

// Twice the Euclidean length. sqrt is correctly rounded everywhere, unlike hypot, so every
// peer ranks alike.
double twice_length(double dx, double dy) { return 2.0 * std::sqrt(dx * dx + dy * dy); }

double clamp01(double v) {
    if (!(v > 0.0)) return 0.0;  // also NaN
    return v > 1.0 ? 1.0 : v;
}

// Never undefined, whatever the bounds.
double clamp_to(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// Plain == would call a NaN different from itself, and close_gaps would then count an untouched
// place as moved.
bool same_value(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_place(const Place& a, const Place& b) {
    return same_value(a.x, b.x) && same_value(a.y, b.y) && same_value(a.w, b.w) &&
           same_value(a.h, b.h);
}

// Every value derived from the rectangle's sides is finite.
bool finite_rect(const Place& p) {
    // The sums need their own check because two finite values can overflow: x = 1e308 with w =
    // 1e308 gives infinity.
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.w) && std::isfinite(p.h) &&
           std::isfinite(p.x + p.w) && std::isfinite(p.y + p.h);
}

Place* find_place_mut(Layout& layout, const Uuid& uuid) {
    auto it = layout.places.find(uuid);
    return it == layout.places.end() ? nullptr : &it->second;
}

// `allowed` limits which screens may be snapped to, while collisions are tested against every
// other placed screen. The layout is only read; storing the result is up to the caller.
template <class Allowed>
Place snap_with(const Layout& layout, const Uuid& uuid, const Place& q, Allowed&& allowed) {
    if (is_degenerate(q)) return q;

    bool touching = false;
    for (const auto& [id, p] : layout.places) {
        if (id == uuid || !allowed(id)) continue;
        if (touches(q, p)) {
            touching = true;
            break;
        }
    }
    // Contact alone is not enough: a rectangle that touches one screen but overlaps another still
    // goes through the search.
    if (touching && !overlaps_any(layout, uuid, q)) return q;

    using Key = std::array<std::int64_t, 3>;
    // Smallest key so far: distance moved, then x, then y. The strict comparison below keeps the
    // earlier candidate when all three are equal.
    std::optional<std::pair<Key, Place>> best;
    for (const auto& [id, n] : layout.places) {
        if (id == uuid || !allowed(id) || is_degenerate(n)) continue;
        // These margins bound the slide along a neighbour. With q.h = 1080 and n.h = 720, my is
        // 108, so y stays between n.y - 972 and n.y + 612, and at either limit 108 units remain
        // shared.
        const double my = 0.15 * std::min(q.h, n.h);
        const double mx = 0.15 * std::min(q.w, n.w);
        const double y = clamp_to(q.y, n.y - q.h + my, n.y + n.h - my);
        const double x = clamp_to(q.x, n.x - q.w + mx, n.x + n.w - mx);
        // Right, left, above and below the neighbour. One coordinate is fixed flush against it,
        // the other stays as near to the requested position as the margins permit.
        const Place candidates[] = {
            {n.x + n.w, y, q.w, q.h},
            {n.x - q.w, y, q.w, q.h},
            {x, n.y - q.h, q.w, q.h},
            {x, n.y + n.h, q.w, q.h},
        };
        for (const Place& c : candidates) {
            // Only reachable with coordinates near the limits of a double.
            if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
            if (overlaps_any(layout, uuid, c)) continue;
            // Doubling before rounding keeps half units apart: x = 10 ranks as 20 and x = 10.5 as
            // 21.
            const Key key{rank_value(twice_length(c.x - q.x, c.y - q.y)), rank_value(2.0 * c.x),
                          rank_value(2.0 * c.y)};
            if (!best || key < best->first) best.emplace(key, c);
        }
    }
    return best ? best->second : q;
}

}  // namespace

// --- rectangles -------------------------------------------------------------------------

Size size_or_default(double w, double h) {
    // The two sides fall back independently: (0.5, 600) becomes 1920 by 600.
    return {std::isfinite(w) && w >= 1.0 ? w : kDefaultWidth,
            std::isfinite(h) && h >= 1.0 ? h : kDefaultHeight};
}

bool is_degenerate(const Place& p) {
    // An infinite size is as unusable as a missing one: nothing can lie beside it.
    const bool positive_size = p.w > 0.0 && p.h > 0.0 && std::isfinite(p.w) && std::isfinite(p.h);
    // A NaN size fails the > tests above, so it needs no check of its own here.
    return !positive_size || !std::isfinite(p.x) || !std::isfinite(p.y);
}

bool overlaps(const Place& a, const Place& b) {
    // Rectangles 0..100 and 99.5..200 on one axis do not overlap, since 99.5 is not below 100 - 1.
    // Any NaN makes a comparison false, so such a place overlaps nothing.
    return a.x < b.x + b.w - kTolerance && b.x < a.x + a.w - kTolerance &&
           a.y < b.y + b.h - kTolerance && b.y < a.y + a.h - kTolerance;
}

double shared_edge_length(const Place& a, const Place& b) {
    if (is_degenerate(a) || is_degenerate(b)) return 0.0;
    // Accepts a small gap or a small overlap at either vertical edge. For a 100 by 100 square at
    // the origin and another at (100, 40), the shared stretch is 100 - 40 = 60. A corner contact
    // has a stretch of about 0 and falls through to the horizontal edges, where it fails as well.
    if (std::abs(a.x - (b.x + b.w)) <= kTolerance || std::abs(b.x - (a.x + a.w)) <= kTolerance) {
        const double along = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
        if (along > kTolerance) return along;
    }
    if (std::abs(a.y - (b.y + b.h)) <= kTolerance || std::abs(b.y - (a.y + a.h)) <= kTolerance) {
        const double along = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
        if (along > kTolerance) return along;
    }
    return 0.0;
}

EdgeLine edge_line(const Place& r, Edge side) {
    switch (side) {
        case Edge::Left: return {r.x, r.y, r.y + r.h};
        case Edge::Right: return {r.x + r.w, r.y, r.y + r.h};
        case Edge::Top: return {r.y, r.x, r.x + r.w};
        case Edge::Bottom: return {r.y + r.h, r.x, r.x + r.w};
    }
    // Reached only by a value outside the four cases, which is treated as Left.
    return {r.x, r.y, r.y + r.h};
}

// --- queries over an arrangement --------------------------------------------------------

const Place* find_place(const Layout& layout, const Uuid& uuid) {
    auto it = layout.places.find(uuid);
    return it == layout.places.end() ? nullptr : &it->second;
}

bool overlaps_any(const Layout& layout, const Uuid& uuid, const Place& rect) {
    for (const auto& [id, p] : layout.places) {
        // A screen must not collide with its own old place when a new spot for it is tested.
        if (id == uuid) continue;
        if (overlaps(rect, p)) return true;
    }
    return false;
}

std::vector<SideSpan> neighbours_on_side(const Layout& layout, const Uuid& uuid, Edge side) {
    std::vector<SideSpan> out;
    const Place* self = find_place(layout, uuid);
    if (!self || is_degenerate(*self)) return out;
    const Place& s = *self;
    const bool vertical = side == Edge::Left || side == Edge::Right;
    // Start and length of the side, measured along it. The length is above zero because degenerate
    // places returned earlier, so the divisions below are defined.
    const double d = vertical ? s.y : s.x;
    const double e = vertical ? s.h : s.w;

    for (const auto& [id, p] : layout.places) {
        if (id == uuid || is_degenerate(p)) continue;
        double gap = 0.0;
        switch (side) {
            case Edge::Left: gap = p.x + p.w - s.x; break;
            case Edge::Right: gap = p.x - (s.x + s.w); break;
            case Edge::Top: gap = p.y + p.h - s.y; break;
            case Edge::Bottom: gap = p.y - (s.y + s.h); break;
        }
        if (!(std::abs(gap) <= kTolerance)) continue;
        const double start = vertical ? p.y : p.x;
        const double end = vertical ? p.y + p.h : p.x + p.w;
        const double lo = std::max(start, d);
        const double hi = std::min(end, d + e);
        // The overlap is cut to this side before it becomes a fraction. For a side from 0 to 1080
        // and a neighbour from 540 to 1620, lo is 540 and hi is 1080, giving 0.5 to 1.
        if (hi - lo > kTolerance) out.push_back({id, clamp01((lo - d) / e), clamp01((hi - d) / e)});
    }
    // Fractions are never NaN here, so this is a strict order.
    std::stable_sort(out.begin(), out.end(), [](const SideSpan& a, const SideSpan& b) {
        if (a.from != b.from) return a.from < b.from;
        return a.uuid < b.uuid;
    });
    return out;
}

std::optional<Edge> touching_side(const Layout& layout, const Uuid& a, const Uuid& b) {
    for (Edge side : kSidesLrtb) {
        for (const SideSpan& n : neighbours_on_side(layout, a, side))
            if (n.uuid == b) return side;
    }
    return std::nullopt;
}

std::set<Uuid> connected_set(const Layout& layout, const Uuid& root) {
    if (!find_place(layout, root)) return {};
    // Marking the root at the start keeps a neighbour from pushing it again; it is taken out once
    // the walk ends. A push happens only on first insertion, so cycles of touching screens still
    // terminate.
    std::set<Uuid> visited{root};
    std::vector<Uuid> stack{root};
    while (!stack.empty()) {
        const Uuid current = stack.back();
        stack.pop_back();
        for (Edge side : kSidesRltb) {
            for (const SideSpan& n : neighbours_on_side(layout, current, side))
                if (visited.insert(n.uuid).second) stack.push_back(n.uuid);
        }
    }
    visited.erase(root);
    return visited;
}

std::vector<Uuid> reading_order(const Layout& layout, const Uuid& uuid) {
    double band = kDefaultHeight;
    // The floor of 1 keeps the division below away from zero and negative heights, and a NaN
    // height also ends up as 1. A screen with no place uses rows of 1080.
    if (const Place* self = find_place(layout, uuid)) band = self->h > 1.0 ? self->h : 1.0;

    struct Entry {
        std::int64_t row;
        std::int64_t column;
        Uuid uuid;
        // Compares members in declaration order, so the order of these fields is the sort order.
        auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    entries.reserve(layout.places.size());
    for (const auto& [id, p] : layout.places) {
        if (id == uuid) continue;
        // Rows come from the centre, rounded down. With a band of 1080, a 1080-tall screen at y =
        // -1080 has its centre at -540, and -0.5 floors to row -1; plain truncation would merge it
        // into row 0.
        entries.push_back({truncate_i64(std::floor((p.y + p.h / 2.0) / band)),
                           truncate_i64(p.x + p.w / 2.0), id});
    }
    std::sort(entries.begin(), entries.end());
    std::vector<Uuid> out;
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.uuid);
    return out;
}

bool supersedes(const Layout& candidate, const Layout& current) {
    if (candidate.revision != current.revision) return candidate.revision > current.revision;
    // With equal revisions one editor must win on both sides: the copy from the smaller UUID
    // replaces the other, and never the reverse. Copies by the same editor do not replace each
    // other.
    if (!(candidate.edited_by < current.edited_by)) return false;
    if (candidate.places.size() != current.places.size()) return true;
    auto a = candidate.places.begin();
    auto b = current.places.begin();
    // The sizes are equal here, so both iterators reach their end together.
    for (; a != candidate.places.end(); ++a, ++b) {
        if (a->first != b->first) return true;
        // NaN never equals itself, so such a place always counts as different.
        const Place& p = a->second;
        const Place& q = b->second;
        if (!(p.x == q.x && p.y == q.y && p.w == q.w && p.h == q.h)) return true;
    }
    return false;
}

Layout retain_present(const Layout& layout, const std::set<Uuid>& present) {
    Layout out;
    out.revision = layout.revision;
    out.edited_by = layout.edited_by;
    // Identifiers in `present` that have no place add nothing to the copy.
    for (const auto& [id, p] : layout.places)
        if (present.contains(id)) out.places.emplace_hint(out.places.end(), id, p);
    return out;
}

// --- snapping and placing ---------------------------------------------------------------

Place snap_to_neighbour(const Layout& layout, const Uuid& uuid, const Place& rect,
                        const std::set<Uuid>& allowed) {
    return snap_with(layout, uuid, rect, [&](const Uuid& id) { return allowed.contains(id); });
}

Place snap_place(const Layout& layout, const Uuid& uuid, const Place& rect) {
    return snap_with(layout, uuid, rect, [](const Uuid&) { return true; });
}

void auto_place(Layout& layout, const Uuid& uuid, double w, double h, const Uuid& anchor_id) {
    if (layout.places.contains(uuid)) return;
    const Size size = size_or_default(w, h);
    const double W = size.w;
    const double H = size.h;

    // An anchor whose sides are not finite would only carry its NaN or infinity into the
    // result; rank as if it were absent.
    Place anchor = kDefaultRect;
    if (const Place* a = find_place(layout, anchor_id); a && finite_rect(*a)) anchor = *a;

    // No anchor can be found in an empty layout, so the default rectangle stands in and the screen
    // lands at (1920, 0).
    if (layout.places.empty()) {
        layout.places.emplace(uuid, Place{anchor.x + anchor.w, anchor.y, W, H});
        return;
    }

    const double ax = anchor.x + anchor.w / 2.0;
    const double ay = anchor.y + anchor.h / 2.0;
    using Key = std::array<std::int64_t, 5>;
    struct Candidate {
        Key key;
        Place rect;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(layout.places.size() * 8);
    for (const auto& [id, p] : layout.places) {
        // Two spots per side of each placed screen, one aligned with either end of that side.
        const Place rects[] = {
            {p.x + p.w, p.y, W, H},         {p.x + p.w, p.y + p.h - H, W, H},
            {p.x - W, p.y, W, H},           {p.x - W, p.y + p.h - H, W, H},
            {p.x, p.y - H, W, H},           {p.x + p.w - W, p.y - H, W, H},
            {p.x, p.y + p.h, W, H},         {p.x + p.w - W, p.y + p.h, W, H},
        };
        for (const Place& c : rects) {
            const double dx = c.x + c.w / 2.0 - ax;
            const double dy = c.y + c.h / 2.0 - ay;
            // Direction of the candidate's centre from the anchor's: 0 right, 1 left, 2 above, 3
            // below. An exact diagonal counts as horizontal.
            std::int64_t direction;
            if (std::abs(dx) >= std::abs(dy))
                direction = dx >= 0.0 ? 0 : 1;
            else
                direction = dy < 0.0 ? 2 : 3;
            // Earlier entries outweigh later ones: contact with the anchor, then direction, then
            // distance, then position. Among spots touching the anchor, one to the right therefore
            // beats a nearer one to the left.
            candidates.push_back({{touches(c, anchor) ? 0 : 1, direction,
                                   rank_value(twice_length(dx, dy)), rank_value(2.0 * c.x),
                                   rank_value(2.0 * c.y)},
                                  c});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.key < b.key; });

    for (const Candidate& c : candidates) {
        if (overlaps_any(layout, uuid, c.rect)) continue;
        // A free spot must also touch some screen. A candidate with a NaN coordinate overlaps
        // nothing, so it passes the test above and is rejected here.
        const bool touches_one = std::any_of(
            layout.places.begin(), layout.places.end(),
            [&](const auto& entry) { return entry.first != uuid && touches(c.rect, entry.second); });
        if (touches_one) {
            layout.places.emplace(uuid, c.rect);
            return;
        }
    }

    // Nowhere beside the others: to the right of everything. Sides that are not finite
    // would make the new place unusable too, so they do not count.
    double right = anchor.x + anchor.w;
    for (const auto& [id, p] : layout.places) {
        const double r = p.x + p.w;
        if (std::isfinite(r)) right = std::max(right, r);
    }
    layout.places.emplace(uuid, Place{right, anchor.y, W, H});
}

std::size_t close_gaps(Layout& layout, const Uuid& root) {
    std::size_t moves = 0;
    // The group is rebuilt every round because a screen that found no free spot earlier may find
    // one after others have moved.
    for (int round = 0; round < 8; ++round) {
        std::set<Uuid> group = connected_set(layout, root);
        std::vector<Uuid> detached;
        for (const auto& [id, p] : layout.places)
            if (id != root && !group.contains(id)) detached.push_back(id);
        if (detached.empty()) break;
        // connected_set leaves the root out, yet the root must be a permitted target; without this
        // a lone root would attract nothing.
        group.insert(root);
        for (const Uuid& d : detached) {
            Place& current = layout.places.at(d);
            const Place target = snap_to_neighbour(layout, d, current, group);
            // A place that was handed back unchanged (NaN included) is no move.
            if (same_place(target, current)) continue;
            current = target;
            ++moves;
            // Lets screens later in this round snap onto the one just moved.
            group.insert(d);
        }
    }
    return moves;
}

// --- edits ------------------------------------------------------------------------------

bool set_screen_size(Layout& layout, const Uuid& uuid, double w, double h,
                     std::optional<Uuid> anchor) {
    const Size size = size_or_default(w, h);
    if (Place* p = find_place_mut(layout, uuid)) {
        constexpr double kEpsilon = 0x1p-52;
        // Reporting an unchanged size returns false, so the caller is not told of an edit that did
        // not happen. The comparison uses the corrected size, so an invalid width reported again
        // for a 1920-wide screen also counts as unchanged.
        if (std::abs(p->w - size.w) <= kEpsilon && std::abs(p->h - size.h) <= kEpsilon) return false;
        p->w = size.w;
        p->h = size.h;
        return true;
    }
    Uuid beside;
    if (anchor && *anchor != uuid && layout.places.contains(*anchor)) {
        beside = *anchor;
    } else if (!layout.places.empty()) {
        beside = layout.places.begin()->first;
    } else {
        // Handled here because auto_place would put the first screen at x = 1920, beside the
        // default rectangle, instead of at the origin.
        layout.places.emplace(uuid, Place{0.0, 0.0, size.w, size.h});
        return true;
    }
    auto_place(layout, uuid, size.w, size.h, beside);
    return true;
}

bool set_screen_size_unanchored(Layout& layout, const Uuid& uuid, double w, double h) {
    return set_screen_size(layout, uuid, w, h, std::nullopt);
}

void set_position(Layout& layout, const Uuid& uuid, double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // try_emplace leaves an existing place alone, so its size survives and only the position below
    // changes.
    Place& p = layout.places.try_emplace(uuid, kDefaultRect).first->second;
    p.x = x;
    p.y = y;
}

// --- open edge spans --------------------------------------------------------------------

namespace {

// `out` is cleared first, so `in` must not view the same vector. Cutting 40..60 from 0..100 leaves
// 0..40 and 60..100; an interval that merely meets the cut at an end is kept whole.
void subtract_into(std::span<const Interval> in, Interval cut, std::vector<Interval>& out) {
    out.clear();
    for (const Interval& iv : in) {
        if (iv.to <= cut.from || iv.from >= cut.to) {
            out.push_back(iv);
            continue;
        }
        if (iv.from < cut.from) out.push_back({iv.from, cut.from});
        if (iv.to > cut.to) out.push_back({cut.to, iv.to});
    }
}

// Asks only whether part of the other rectangle reaches past the line by more than the tolerance,
// not whether it is adjacent. A monitor across a wide gap still counts.
bool lies_beyond(const Place& other, Edge side, double across) {
    switch (side) {
        case Edge::Left: return other.x < across - kTolerance;
        case Edge::Right: return other.x + other.w > across + kTolerance;
        case Edge::Top: return other.y < across - kTolerance;
        case Edge::Bottom: return other.y + other.h > across + kTolerance;
    }
    return false;
}

}  // namespace

std::vector<Interval> subtract_interval(std::span<const Interval> intervals, Interval cut) {
    std::vector<Interval> out;
    subtract_into(intervals, cut, out);
    return out;
}

std::vector<OpenSpan> open_edge_spans(std::span<const Place> monitors) {
    std::vector<OpenSpan> out;
    std::vector<Interval> open;
    // Takes each subtraction's result and is then swapped with `open`, which keeps input and
    // output apart and reuses both buffers.
    std::vector<Interval> next;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        for (Edge side : kSidesLrtb) {
            const EdgeLine line = edge_line(monitors[i], side);
            open.assign(1, Interval{line.from, line.to});
            for (std::size_t j = 0; j < monitors.size() && !open.empty(); ++j) {
                if (j == i || !lies_beyond(monitors[j], side, line.across)) continue;
                const EdgeLine other = edge_line(monitors[j], side);
                // Widening the cut removes slivers left by slightly misaligned monitors. For a
                // side from 0 to 1080 and a monitor beyond it covering 0 to 720, the cut is -1 to
                // 721 and 721 to 1080 stays open.
                subtract_into(open, {other.from - kTolerance, other.to + kTolerance}, next);
                open.swap(next);
            }
            if (!std::isfinite(line.across)) continue;
            for (const Interval& iv : open) {
                // Drops empty stretches, such as those of a monitor with zero height, and anything
                // with a NaN or infinite end.
                if (iv.from < iv.to && std::isfinite(iv.from) && std::isfinite(iv.to))
                    out.push_back({line.across, iv.from, iv.to, side});
            }
        }
    }
    return out;
}

}  // namespace quillomare::core::layout

/*
 * Turns screen rectangles into pointer positions for crossing between computers. exit_fraction
 * decides whether a move leaves through an open side and gives the place along it as 0 to 1;
 * entry_point turns such a fraction back into a point on the arriving screens. Both measure along
 * the bounding box of all the screens, so computers with different resolutions can exchange the
 * number. The clamping functions serve a pointer that stays.
 */
#include "app/core/input/screen_geometry.h"

#include "core/layout.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

namespace quillomare::app::core {

using platform::input::Point;
using platform::input::ScreenRect;

std::optional<ScreenBox> screens_bounds(std::span<const ScreenRect> rects) {
    if (rects.empty()) return std::nullopt;
    // Starts from the first rectangle and not from zeros, which would pull the origin into the
    // box: a lone screen at x = 1920 would get min_x 0.
    ScreenBox b{rects[0].x, rects[0].y, rects[0].x + rects[0].width, rects[0].y + rects[0].height};
    for (const auto& r : rects.subspan(1)) {
        b.min_x = std::min(b.min_x, r.x);
        b.min_y = std::min(b.min_y, r.y);
        b.max_x = std::max(b.max_x, r.x + r.width);
        b.max_y = std::max(b.max_y, r.y + r.height);
    }
    return b;
}

namespace {

bool vertical(qc::Edge side) { return side == qc::Edge::Left || side == qc::Edge::Right; }

// The side line of a screen: across, from, to.
struct Line {
    double across, from, to;
};
Line line_of(const ScreenRect& r, qc::Edge side) {
    switch (side) {
        case qc::Edge::Left: return {r.x, r.y, r.y + r.height};
        case qc::Edge::Right: return {r.x + r.width, r.y, r.y + r.height};
        case qc::Edge::Top: return {r.y, r.x, r.x + r.width};
        case qc::Edge::Bottom: return {r.y + r.height, r.x, r.x + r.width};
    }
    return {r.x, r.y, r.y + r.height};
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Clamps into [lo + margin, hi - margin]; an extent too small for both margins gives its
// middle instead of an inverted range.
double clamp_inside(double v, double lo, double hi, double margin) {
    // With a margin of 12, a screen 20 px wide gives lo + 10. std::clamp is undefined when its
    // lower bound lies above its upper one.
    if (hi - lo < 2 * margin) return lo + (hi - lo) / 2;
    return std::clamp(v, lo + margin, hi - margin);
}

// All four borders count as inside, so a point on the line between two touching screens belongs to
// both.
bool contains(const ScreenRect& r, const Point& p) {
    return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

}  // namespace

}  // namespace quillomare::app::core

namespace quillomare::app::core::capture_edges {

double edge_fraction(qc::Edge side, double x, double y, const ScreenBox& box) {
    const double lo = vertical(side) ? box.min_y : box.min_x;
    const double hi = vertical(side) ? box.max_y : box.max_x;
    const double v = vertical(side) ? y : x;
    // Also keeps the division below from dividing by zero.
    if (!(hi > lo)) return 0.0;
    return clamp01((v - lo) / (hi - lo));
}

}  // namespace quillomare::app::core::capture_edges

namespace quillomare::app::core::control {

std::optional<Point> entry_point(std::span<const ScreenRect> rects, qc::Edge side, double fraction) {
    const auto box = screens_bounds(rects);
    if (!box) return std::nullopt;
    // A NaN would pass through std::clamp unchanged, so a fraction that is not finite means the
    // middle of the side.
    const double t = std::isfinite(fraction) ? clamp01(fraction) : 0.5;
    const bool vert = vertical(side);
    const double along = vert ? box->min_y + t * (box->max_y - box->min_y) : box->min_x + t * (box->max_x - box->min_x);

    // Distance from a screen's side line to the same side of the box. It is never negative, and
    // the smallest is the outermost, whichever side is meant.
    auto gap = [&](double across) {
        switch (side) {
            case qc::Edge::Left: return across - box->min_x;
            case qc::Edge::Right: return box->max_x - across;
            case qc::Edge::Top: return across - box->min_y;
            case qc::Edge::Bottom: return box->max_y - across;
        }
        return 0.0;
    };
    std::optional<Line> chosen;
    for (const auto& r : rects) {
        const Line l = line_of(r, side);
        // Screens of unequal height or offset can leave stretches of the box side with no screen
        // behind them; then chosen stays empty and the box side itself is used.
        if (!(l.from <= along && along <= l.to)) continue;
        // On equal gaps the screen listed first stays chosen. For the right side, lines at 1920
        // and 3840 in a box ending at 3840 have gaps 1920 and 0, so the second wins.
        if (!chosen || std::strong_order(gap(l.across), gap(chosen->across)) < 0) chosen = l;
    }
    // Coordinates grow to the right and downwards, so inward is positive from the left and top.
    // Entering through a right side at 3840 gives 3828.
    const double inward = (side == qc::Edge::Left || side == qc::Edge::Top) ? entry_margin : -entry_margin;
    double across = 0.0;
    if (chosen)
        across = chosen->across + inward;
    else
        across = (side == qc::Edge::Left ? box->min_x
                  : side == qc::Edge::Right ? box->max_x
                  : side == qc::Edge::Top   ? box->min_y
                                            : box->max_y) + inward;
    const Point p = vert ? Point{across, along} : Point{along, across};
    for (const auto& r : rects)
        if (contains(r, p)) return p;

    std::optional<Point> best;
    double best_d = 0.0;
    for (const auto& r : rects) {
        const Point c{clamp_inside(p.x, r.x, r.x + r.width, entry_margin),
                      clamp_inside(p.y, r.y, r.y + r.height, entry_margin)};
        // Squared distance ranks the screens the same way as the true distance, without a root.
        const double d = (c.x - p.x) * (c.x - p.x) + (c.y - p.y) * (c.y - p.y);
        if (!best || d < best_d) {
            best = c;
            best_d = d;
        }
    }
    return best;
}

}  // namespace quillomare::app::core::control

namespace quillomare::app::core::inbound {
namespace {

constexpr double open_line_px = 1.0;

Point clamp_into(const ScreenRect& r, const Point& p) {
    return {std::clamp(p.x, r.x, r.x + r.width), std::clamp(p.y, r.y, r.y + r.height)};
}

double squared(const Point& a, const Point& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

bool beyond(const ScreenRect& r, qc::Edge side, const Point& p) {
    switch (side) {
        case qc::Edge::Left: return p.x < r.x;
        case qc::Edge::Right: return p.x > r.x + r.width;
        case qc::Edge::Top: return p.y < r.y;
        case qc::Edge::Bottom: return p.y > r.y + r.height;
    }
    return false;
}

}  // namespace

std::optional<double> exit_fraction(std::span<const ScreenRect> rects, qc::Edge side, const Point& current,
                                    const Point& proposed) {
    if (rects.empty()) return std::nullopt;
    // Moving onto another of this computer's own screens is not an exit, even when it crosses the
    // given side of the current one.
    for (const auto& r : rects)
        if (contains(r, proposed)) return std::nullopt;
    const ScreenRect* from = nullptr;
    for (const auto& r : rects)
        if (contains(r, current)) {
            from = &r;
            break;
        }
    // With the current point on no screen, the one nearest to the proposed point is taken as the
    // screen being left.
    if (!from) {
        double best = 0.0;
        for (const auto& r : rects) {
            const double d = squared(clamp_into(r, proposed), proposed);
            if (!from || d < best) {
                from = &r;
                best = d;
            }
        }
    }
    if (!beyond(*from, side, proposed)) return std::nullopt;

    // A diagonal move can overshoot two sides at once; clamping brings the point back onto the
    // screen's border, so the place along the side stays within its length.
    const Point at = clamp_into(*from, proposed);
    const double line = line_of(*from, side).across;
    const double along = vertical(side) ? at.y : at.x;
    std::vector<qc::Place> places;
    places.reserve(rects.size());
    for (const auto& r : rects) places.push_back(qc::Place{r.x, r.y, r.width, r.height});
    const auto spans = quillomare::core::layout::open_edge_spans(places);
    // The span must lie on the same line, within 1 px, and cover the crossing point. A side may be
    // open along one part and covered by a neighbour along another.
    const bool open = std::ranges::any_of(spans, [&](const auto& span) {
        return span.side == side && std::fabs(span.across - line) <= open_line_px && span.from <= along &&
               along <= span.to;
    });
    if (!open) return std::nullopt;
    const auto box = screens_bounds(rects);
    // The fraction is of the whole box, not of the screen left: at y = 1620 beside two stacked
    // screens of 1080, it is 1620 / 2160 = 0.75. The box exists because rects is not empty.
    return capture_edges::edge_fraction(side, at.x, at.y, *box);
}

Point clamp_to_screens(std::span<const ScreenRect> rects, const Point& point) {
    const auto box = screens_bounds(rects);
    if (!box) return point;
    const Point p{std::clamp(point.x, box->min_x, box->max_x), std::clamp(point.y, box->min_y, box->max_y)};
    for (const auto& r : rects)
        if (contains(r, p)) return p;
    std::optional<Point> best;
    double best_d = 0.0;
    for (const auto& r : rects) {
        const Point c = clamp_into(r, p);
        const double d = squared(c, p);
        if (!best || d < best_d) {
            best = c;
            best_d = d;
        }
    }
    // Holds a value here: a box exists only when there is at least one rectangle, and the loop
    // takes the first one unconditionally.
    return *best;
}

double inset_coordinate(double start, double length, double value) {
    // A length of 10 from 100 gives 106; a length of 1920 from 0 turns 1919 into 1914.
    if (length < 2 * inset_px) return start + inset_px;
    return std::clamp(value, start + inset_px, start + length - inset_px);
}

}  // namespace quillomare::app::core::inbound

#pragma once
// Geometry over the shared arrangement of screens: placing, snapping, joining detached
// screens, neighbours along a side, which copy of an arrangement wins, and the open
// stretches of this computer's monitor edges.
//
// Every peer runs these on its own copy of the arrangement and must reach the same result,
// so the orders, tie-breaks and constants here are behaviour, not detail. Nothing here keeps
// state or performs I/O. Places whose values are not finite never make the results
// non-finite.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/edge.h"
#include "core/place.h"
#include "core/uuid.h"

namespace quillomare::core::layout {

// Edges this close count as touching; overlaps and shared stretches this long or shorter
// count as none.
inline constexpr double kTolerance = 1.0;
inline constexpr double kDefaultWidth = 1920.0;
inline constexpr double kDefaultHeight = 1080.0;

struct Size {
    double w = kDefaultWidth;
    double h = kDefaultHeight;
    friend bool operator==(const Size&, const Size&) = default;
};

// A neighbour along one side, with the stretch of that side it covers as fractions 0..1,
// measured from the top (Left, Right) or the left end (Top, Bottom).
struct SideSpan {
    Uuid uuid{};
    double from = 0.0;
    double to = 0.0;
    friend bool operator==(const SideSpan&, const SideSpan&) = default;
};

// A side of a rectangle as a line: its coordinate across (x for Left/Right, y for
// Top/Bottom) and its stretch along.
struct EdgeLine {
    double across = 0.0;
    double from = 0.0;
    double to = 0.0;
    friend bool operator==(const EdgeLine&, const EdgeLine&) = default;
};

// An uncovered stretch of a monitor edge, through which the pointer may leave.
struct OpenSpan {
    double across = 0.0;
    double from = 0.0;
    double to = 0.0;
    Edge side = Edge::Left;
    friend bool operator==(const OpenSpan&, const OpenSpan&) = default;
};

struct Interval {
    double from = 0.0;
    double to = 0.0;
    friend bool operator==(const Interval&, const Interval&) = default;
};

// --- rectangles -------------------------------------------------------------------------

// 1920 in place of a width, 1080 in place of a height, that is not finite or below 1.
Size size_or_default(double w, double h);

// A place that takes part in no contact: no positive finite size, or a position that is
// not finite.
bool is_degenerate(const Place& p);

// The interiors overlap by more than the tolerance on both axes.
bool overlaps(const Place& a, const Place& b);

// Length of the stretch along which two rectangles touch; 0 when they do not.
double shared_edge_length(const Place& a, const Place& b);
inline bool touches(const Place& a, const Place& b) { return shared_edge_length(a, b) > 0.0; }

EdgeLine edge_line(const Place& r, Edge side);

// --- queries over an arrangement --------------------------------------------------------

const Place* find_place(const Layout& layout, const Uuid& uuid);

// True when `rect` overlaps any placed screen other than the one under `uuid`.
bool overlaps_any(const Layout& layout, const Uuid& uuid, const Place& rect);

// Screens touching `side` of `uuid`'s place, sorted by `from`, then UUID. Empty when the
// screen has no usable place.
std::vector<SideSpan> neighbours_on_side(const Layout& layout, const Uuid& uuid, Edge side);

// The side of `a` that `b` touches, tried Left, Right, Top, Bottom; none for a corner
// contact or when either has no place.
std::optional<Edge> touching_side(const Layout& layout, const Uuid& a, const Uuid& b);

// Every screen reachable from `root` through touching sides, `root` itself excluded.
std::set<Uuid> connected_set(const Layout& layout, const Uuid& root);

// The other placed screens in reading order: by rows one `uuid`-height tall, then by
// centre x, then by UUID.
std::vector<Uuid> reading_order(const Layout& layout, const Uuid& uuid);

// True when `candidate` should replace `current`: a higher revision, or the same revision
// edited by the smaller UUID with different places.
bool supersedes(const Layout& candidate, const Layout& current);

// A copy with the same revision and editor holding only the places of `present`.
Layout retain_present(const Layout& layout, const std::set<Uuid>& present);

// --- snapping and placing ---------------------------------------------------------------

// `rect` moved to the nearest free spot that touches one of the `allowed` screens, keeping
// at least 15% of the shorter side shared; `rect` itself when it already touches an allowed
// screen and overlaps nothing, or when there is no free spot.
Place snap_to_neighbour(const Layout& layout, const Uuid& uuid, const Place& rect,
                        const std::set<Uuid>& allowed);

// `snap_to_neighbour` with every placed screen allowed.
Place snap_place(const Layout& layout, const Uuid& uuid, const Place& rect);

// Places a screen that is not yet placed beside the others, preferring spots that touch
// the anchor; does nothing when `uuid` is already placed.
void auto_place(Layout& layout, const Uuid& uuid, double w, double h, const Uuid& anchor);

// Snaps screens that are not connected to `root` onto the connected group, in at most 8
// rounds. Returns the number of moves.
std::size_t close_gaps(Layout& layout, const Uuid& root);

// --- edits ------------------------------------------------------------------------------

// Resizes a placed screen (keeping its position), or places a new one beside `anchor`
// (else the first placed screen; at the origin in an empty arrangement). True when the
// arrangement changed.
bool set_screen_size(Layout& layout, const Uuid& uuid, double w, double h,
                     std::optional<Uuid> anchor);
bool set_screen_size_unanchored(Layout& layout, const Uuid& uuid, double w, double h);

// Moves a screen, creating a default-sized place when it has none. Non-finite coordinates
// are ignored. Does not snap or resolve anything.
void set_position(Layout& layout, const Uuid& uuid, double x, double y);

// --- open edge spans --------------------------------------------------------------------

// For this computer's monitors (one coordinate space), every stretch of every side that no
// other monitor beyond that side continues. Listed by rectangle, then side (Left, Right,
// Top, Bottom), then position along the side.
std::vector<OpenSpan> open_edge_spans(std::span<const Place> monitors);

// The intervals with the closed interval `cut` removed from each; a piece may be left
// empty (from >= to) and is the caller's to drop.
std::vector<Interval> subtract_interval(std::span<const Interval> intervals, Interval cut);

}  // namespace quillomare::core::layout

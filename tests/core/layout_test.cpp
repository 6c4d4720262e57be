#include "core/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/layout_fixture.h"

namespace quillomare::core::layout::layout_test {
namespace {

using namespace core::layout_test;

TEST(LayoutRect, SizeOrDefaultReplacesUnusableValuesOnly) {
    struct Case {
        double w, h;
        Size want;
    };
    const Case cases[] = {
        {0, kNaN, {1920, 1080}},     {0.5, 1, {1920, 1}},         {kInf, -kInf, {1920, 1080}},
        {2560, 1440, {2560, 1440}},  {1, 0.999, {1, 1080}},       {-3, 720, {1920, 720}},
    };
    for (const auto& c : cases) EXPECT_EQ(size_or_default(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(LayoutRect, DegeneratePlaces) {
    struct Case {
        Place p;
        bool degenerate;
    };
    const Case cases[] = {
        {{0, 0, 1, 1}, false},
        {{-1e300, 1e300, 1920, 1080}, false},
        {{0, 0, 0, 1080}, true},
        {{0, 0, 1920, -1}, true},
        {{0, 0, kNaN, 1080}, true},
        {{0, 0, 1920, kNaN}, true},
        {{kInf, 0, 1920, 1080}, true},
        {{0, kNaN, 1920, 1080}, true},
        // Nothing can lie beside an endless screen.
        {{0, 0, kInf, 1080}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_degenerate(c.p), c.degenerate) << testing::PrintToString(c.p);
    }
}

TEST(LayoutRect, TouchAndOverlapUseTheOneUnitTolerance) {
    const Place a = hd(0, 0);
    struct Case {
        std::string what;
        Place b;
        double shared;
        bool overlap;
    };
    const Case cases[] = {
        {"side by side", hd(1920, 0), 1080, false},
        {"0.8 apart", hd(1920.8, 0), 1080, false},
        {"1.5 apart", hd(1921.5, 0), 0, false},
        {"sharing exactly 1", {1920, 1079, 100, 100}, 0, false},
        {"overlapping by exactly 1", hd(1919, 0), 1080, false},
        {"overlapping by 2", hd(1918, 0), 0, true},
        {"corner only", {1920, 1080, 100, 100}, 0, false},
        {"half below", hd(960, 1080), 960, false},
        {"above, 1 apart", hd(-500, -1081), 1420, false},
        {"same place", hd(0, 0), 0, true},
        {"beside, not a number", {1920, kNaN, 1920, 1080}, 0, false},
        {"beside, endless", {1920, 0, 1920, kInf}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(shared_edge_length(a, c.b), c.shared) << c.what;
        EXPECT_DOUBLE_EQ(shared_edge_length(c.b, a), c.shared) << c.what;
        EXPECT_EQ(overlaps(a, c.b), c.overlap) << c.what;
        EXPECT_EQ(overlaps(c.b, a), c.overlap) << c.what;
    }
}

TEST(LayoutRect, OverlapsAnySkipsTheNamedScreen) {
    const Layout l = arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}});
    EXPECT_FALSE(overlaps_any(l, id(1), hd(-10, 10)));
    EXPECT_TRUE(overlaps_any(l, id(2), hd(-10, 10)));
    EXPECT_TRUE(overlaps_any(l, id(9), hd(1000, 0)));
    EXPECT_FALSE(overlaps_any(l, id(9), hd(0, 1080)));
}

TEST(LayoutAutoPlace, ChoosesTheFirstFreeCandidateByRank) {
    struct Case {
        std::string what;
        Layout layout;
        double w, h;
        int anchor;
        Place want;
    };
    const Case cases[] = {
        {"empty, anchor absent", {}, 1920, 1080, 1, hd(1920, 0)},
        {"empty, unusable size", {}, 0, kNaN, 1, hd(1920, 0)},
        {"empty, keeps a usable width", {}, 2560, kNaN, 1, {1920, 0, 2560, 1080}},
        {"right of the only screen", arrangement({{1, hd(0, 0)}}), 1920, 1080, 1, hd(1920, 0)},
        {"right taken: left before above", arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}}), 1920,
         1080, 1, hd(-1920, 0)},
        {"anchored on the right screen", arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}}), 1920,
         1080, 2, hd(3840, 0)},
        {"both sides taken: above", arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}, {3, hd(-1920, 0)}}),
         1920, 1080, 1, hd(0, -1080)},
        {"smaller screen: tops aligned", arrangement({{1, hd(0, 0)}}), 1280, 720, 1,
         {1920, 0, 1280, 720}},
        {"L-shape: fills the notch beside the foot",
         arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}, {3, hd(0, 1080)}}), 1920, 1080, 3,
         hd(1920, 1080)},
        // Nothing touches the default anchor rectangle, so the nearest candidate wins:
        // left of the screen at 5000, its centre straight right of the anchor's.
        {"anchor absent, screen far away", arrangement({{1, hd(5000, 0)}}), 1920, 1080, 7,
         hd(3080, 0)},
        // Every candidate of a screen without a position is unusable: right of the anchor.
        {"only a screen without position", arrangement({{1, {kNaN, 0, 1920, 1080}}}), 1920, 1080, 7,
         hd(1920, 0)},
        // An endless screen neither touches anything nor pushes the fallback to infinity.
        {"only an endless screen", arrangement({{1, {0, 0, kInf, 1080}}}), 1920, 1080, 7,
         hd(1920, 0)},
        {"anchor without position ranks as the default rectangle",
         arrangement({{1, hd(0, 0)}, {2, {kNaN, 0, 1920, 1080}}}), 1920, 1080, 2, hd(1920, 0)},
    };
    for (const auto& c : cases) {
        Layout l = c.layout;
        auto_place(l, id(9), c.w, c.h, id(c.anchor));
        ASSERT_TRUE(l.places.contains(id(9))) << c.what;
        EXPECT_EQ(l.places.at(id(9)), c.want) << c.what;
        EXPECT_EQ(l.places.size(), c.layout.places.size() + 1) << c.what;
        for (const auto& [u, p] : c.layout.places) {
            const Place& now = l.places.at(u);
            EXPECT_EQ(testing::PrintToString(now), testing::PrintToString(p)) << c.what;
        }
    }
}

TEST(LayoutAutoPlace, LeavesAPlacedScreenAlone) {
    Layout l = arrangement({{1, hd(0, 0)}, {9, hd(700, 700)}});
    const Layout before = l;
    auto_place(l, id(9), 1280, 720, id(1));
    EXPECT_EQ(l, before);
}

TEST(LayoutNeighbours, ListsCoveredStretchesSortedByStartThenUuid) {
    struct Case {
        std::string what;
        Layout layout;
        Edge side;
        std::vector<SideSpan> want;
    };
    const Place self = hd(0, 0);
    const Case cases[] = {
        {"half-covered neighbour", arrangement({{1, self}, {2, hd(1920, 540)}}), Edge::Right,
         {{id(2), 0.5, 1.0}}},
        {"two neighbours, by start", arrangement({{1, self}, {2, hd(1920, 540)}, {3, hd(1920, -540)}}),
         Edge::Right, {{id(3), 0.0, 0.5}, {id(2), 0.5, 1.0}}},
        {"equal starts, by UUID", arrangement({{1, self}, {3, hd(1920, 0)}, {2, {1920, 0, 10, 10}}}),
         Edge::Right, {{id(2), 0.0, 10.0 / 1080}, {id(3), 0.0, 1.0}}},
        {"side fully enclosed by a taller one", arrangement({{1, self}, {2, {1920, -500, 1920, 3000}}}),
         Edge::Right, {{id(2), 0.0, 1.0}}},
        {"left, 0.8 apart", arrangement({{1, self}, {2, hd(-1920.8, 0)}}), Edge::Left,
         {{id(2), 0.0, 1.0}}},
        {"left, 1.5 apart", arrangement({{1, self}, {2, hd(-1921.5, 0)}}), Edge::Left, {}},
        {"top, middle half", arrangement({{1, self}, {2, {480, -1080, 960, 1080}}}), Edge::Top,
         {{id(2), 0.25, 0.75}}},
        {"bottom, sharing exactly 1", arrangement({{1, self}, {2, hd(1919, 1080)}}), Edge::Bottom, {}},
        {"other side is not listed", arrangement({{1, self}, {2, hd(1920, 0)}}), Edge::Left, {}},
        {"degenerate neighbour", arrangement({{1, self}, {2, {1920, kNaN, 1920, 1080}}}), Edge::Right,
         {}},
        {"degenerate self", arrangement({{1, {0, 0, 0, 1080}}, {2, hd(0, 0)}}), Edge::Right, {}},
        {"self not placed", arrangement({{2, hd(1920, 0)}}), Edge::Right, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(neighbours_on_side(c.layout, id(1), c.side), c.want) << c.what;
    }
}

TEST(LayoutNeighbours, TouchingSideNamesTheFirstSideThatListsTheOther) {
    const Layout l = arrangement({{1, hd(0, 0)},
                                  {2, hd(1920, 540)},
                                  {3, hd(-1920, 0)},
                                  {4, hd(1920, -1080)},  // corner only
                                  {5, {500, 1080.5, 10, 10}},
                                  {6, {0, 0, kNaN, 1080}}});
    struct Case {
        int a, b;
        std::optional<Edge> want;
    };
    const Case cases[] = {
        {1, 2, Edge::Right}, {2, 1, Edge::Left},   {1, 3, Edge::Left}, {1, 4, std::nullopt},
        {1, 5, Edge::Bottom}, {5, 1, Edge::Top},  {1, 1, std::nullopt}, {1, 6, std::nullopt},
        {1, 8, std::nullopt}, {8, 1, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(touching_side(l, id(c.a), id(c.b)), c.want) << c.a << "," << c.b;
}

TEST(LayoutConnected, ReachesThroughTouchingSidesOnly) {
    // An L: 1 and 2 side by side, 3 below 2; 4 far away; 5 meets 1 at a corner.
    const Layout l = arrangement(
        {{1, hd(0, 0)}, {2, hd(1920, 0)}, {3, hd(1920, 1080)}, {4, hd(10000, 0)}, {5, hd(-1920, -1080)}});
    struct Case {
        int root;
        std::set<Uuid> want;
    };
    const Case cases[] = {
        {1, {id(2), id(3)}}, {3, {id(1), id(2)}}, {4, {}}, {5, {}}, {7, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(connected_set(l, id(c.root)), c.want) << c.root;
}

TEST(LayoutSnap, MovesToTheNearestFreeSpotThatTouches) {
    const Layout one = arrangement({{1, hd(0, 0)}});
    const Layout two = arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}});
    // A screen boxed in on all four sides.
    const Layout boxed = arrangement({{1, hd(0, 0)},
                                      {2, {1920, -10000, 1920, 30000}},
                                      {3, {-1920, -10000, 1920, 30000}},
                                      {4, hd(0, -1080)},
                                      {5, hd(0, 1080)}});
    struct Case {
        std::string what;
        const Layout& layout;
        Place q;
        std::set<Uuid> allowed;
        Place want;
    };
    const Case cases[] = {
        {"already touching and free", one, hd(1920, 300), {id(1)}, hd(1920, 300)},
        {"dropped halfway over: nearest side is below", one, hd(960, 200), {id(1)}, hd(960, 1080)},
        {"far off the corner: keeps 15% shared", one, hd(2500, 1500), {id(1)}, hd(1920, 918)},
        {"touching but overlapping another", two, hd(1920, 0), {id(1), id(2)}, hd(1920, -1080)},
        {"touching only a screen not allowed", two, hd(3840, 500), {id(1)}, hd(1632, 1080)},
        {"nothing allowed", one, hd(5000, 5000), {}, hd(5000, 5000)},
        {"no free spot", boxed, hd(5000, 5000), {id(1)}, hd(5000, 5000)},
        {"degenerate rectangle", one, {kNaN, 0, 1920, 1080}, {id(1)}, {kNaN, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        const Place got = snap_to_neighbour(c.layout, id(9), c.q, c.allowed);
        EXPECT_EQ(testing::PrintToString(got), testing::PrintToString(c.want)) << c.what;
    }
}

TEST(LayoutSnap, SnapPlaceAllowsEveryScreenAndIgnoresItsOwnPlace) {
    // Screen 2 is being dragged: its old place must neither block nor attract it.
    const Layout l = arrangement({{1, hd(0, 0)}, {2, hd(2500, 1500)}, {3, hd(-1920, 0)}});
    EXPECT_EQ(snap_place(l, id(2), hd(2400, 1400)), hd(1920, 918));
    EXPECT_EQ(snap_place(l, id(2), hd(-4000, 100)), hd(-3840, 100));
}

TEST(LayoutCloseGaps, SnapsDetachedScreensOntoTheGroup) {
    struct Case {
        std::string what;
        Layout layout;
        int root;
        std::size_t moves;
        Layout want;
    };
    const Case cases[] = {
        {"empty", {}, 1, 0, {}},
        {"root not placed", arrangement({{2, hd(5000, 0)}, {3, hd(9000, 0)}}), 1, 0,
         arrangement({{2, hd(5000, 0)}, {3, hd(9000, 0)}})},
        {"already connected", arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}}), 1, 0,
         arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}})},
        {"one far away", arrangement({{1, hd(0, 0)}, {2, hd(5000, 0)}}), 1, 1,
         arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}})},
        // 3 may snap to 2 as soon as 2 has joined, in the same round.
        {"a chain joins in one round", arrangement({{1, hd(0, 0)}, {2, hd(5000, 0)}, {3, hd(9000, 0)}}),
         1, 2, arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}, {3, hd(3840, 0)}})},
        {"the root stays where it is", arrangement({{1, hd(5000, 0)}, {2, hd(0, 0)}}), 1, 1,
         arrangement({{1, hd(5000, 0)}, {2, hd(3080, 0)}})},
    };
    for (const auto& c : cases) {
        Layout l = c.layout;
        EXPECT_EQ(close_gaps(l, id(c.root)), c.moves) << c.what;
        EXPECT_EQ(l, c.want) << c.what;
    }
}

TEST(LayoutCloseGaps, AScreenThatCannotMoveIsNoMove) {
    // Without a position the screen is handed back as it was; NaN must not count as change.
    Layout l = arrangement({{1, hd(0, 0)}, {2, {kNaN, 0, 1920, 1080}}});
    EXPECT_EQ(close_gaps(l, id(1)), 0u);
    EXPECT_TRUE(std::isnan(l.places.at(id(2)).x));
    EXPECT_EQ(l.places.at(id(1)), hd(0, 0));
}

TEST(LayoutReadingOrder, RowsByBandThenCentreThenUuid) {
    struct Case {
        std::string what;
        Layout layout;
        std::vector<Uuid> want;
    };
    const Case cases[] = {
        {"bands of the viewer's height",
         arrangement({{1, hd(0, 0)},
                      {2, hd(3000, 100)},     // row 0, centre 3960
                      {3, hd(-2000, 500)},    // row 0, centre -1040
                      {4, hd(100, 1080)},     // row 1
                      {5, hd(5000, -1080)}}), // row -1
         {id(5), id(3), id(2), id(4)}},
        // Centres 10.7 and 10.2 share column 10 once truncated, so the UUID decides.
        {"columns are truncated, not rounded",
         arrangement({{1, hd(0, 0)}, {6, {9.7, 0, 1, 1}}, {5, {10.2, 0, 1, 1}}}), {id(5), id(6)}},
        {"viewer not placed: 1080-high bands",
         arrangement({{2, hd(0, 1000)}, {3, {5000, 0, 100, 100}}}), {id(3), id(2)}},
        // Bands of 0.5 would put 2 (centre y 1.3) a row above 3 (centre y 1.7).
        {"viewer lower than 1: bands of 1",
         arrangement({{1, {0, 0, 10, 0.5}}, {2, {50, 1.2, 10, 0.2}}, {3, {0, 1.6, 10, 0.2}}}),
         {id(3), id(2)}},
        {"not a number sorts as 0",
         arrangement({{1, hd(0, 0)}, {2, {kNaN, kNaN, 10, 10}}, {3, {-5000, 0, 10, 10}}}),
         {id(3), id(2)}},
    };
    for (const auto& c : cases) EXPECT_EQ(reading_order(c.layout, id(1)), c.want) << c.what;
}

}  // namespace
}  // namespace quillomare::core::layout::layout_test

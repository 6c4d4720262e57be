// Where an arriving pointer is put, and where a point lies along a side of the screens.

#include "app/core/input/screen_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace quillomare::app::core::screen_geometry_test {
namespace {

using platform::input::Point;
using platform::input::ScreenRect;
using quillomare::core::Edge;

TEST(EntryPoint, TwelvePixelsInsideTheOutermostScreenOrPulledOntoTheNearest) {
    const std::vector<ScreenRect> uneven{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    const std::vector<ScreenRect> single{{0, 0, 1920, 1080}};
    const std::vector<ScreenRect> stacked{{0, 0, 1920, 1080}, {0, 1080, 1280, 1024}};
    struct Case {
        const char* name;
        std::vector<ScreenRect> rects;
        Edge side;
        double fraction;
        Point expected;
    };
    const std::vector<Case> cases{
        {"left, the first screen holds the spot", uneven, Edge::Left, 0.5, {12, 440}},
        {"left, only the second screen reaches that high", uneven, Edge::Left, 0.05, {1932, -136}},
        {"right of the taller screen", uneven, Edge::Right, 0.0, {3188, -200}},
        {"right, only the left screen reaches that low", uneven, Edge::Right, 1.0, {1908, 1080}},
        {"top of one screen", single, Edge::Top, 0.25, {480, 12}},
        {"bottom of one screen", single, Edge::Bottom, 1.0, {1920, 1068}},
        {"a fraction beyond 1 counts as 1", single, Edge::Left, 7.0, {12, 1080}},
        {"not a number counts as the middle", single, Edge::Left, std::numeric_limits<double>::quiet_NaN(), {12, 540}},
        {"right of a stack whose lower screen is narrower", stacked, Edge::Right, 0.9, {1268, 1893.6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = control::entry_point(c.rects, c.side, c.fraction);
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(p->x, c.expected.x, 1e-9);
        EXPECT_NEAR(p->y, c.expected.y, 1e-9);
    }
    EXPECT_FALSE(control::entry_point({}, Edge::Left, 0.5).has_value());
}

// A screen narrower or lower than the two 12 px margins has no clamp range: the pointer
// goes to its middle on that axis instead of an inverted clamp.
TEST(EntryPoint, AScreenTooSmallForTheMarginsTakesThePointerAtItsMiddle) {
    struct Case {
        const char* name;
        std::vector<ScreenRect> rects;
        Edge side;
        double fraction;
        Point expected;
    };
    const std::vector<Case> cases{
        {"10 px wide, entered from the left", {{0, 0, 10, 1080}}, Edge::Left, 0.5, {5, 540}},
        {"10 px wide, entered from the right", {{0, 0, 10, 1080}}, Edge::Right, 0.0, {5, 12}},
        {"10 px high, entered from the top", {{100, 50, 1920, 10}}, Edge::Top, 0.5, {1060, 55}},
        {"between two screens, pulled onto the small one", {{0, 0, 16, 16}, {0, 500, 1920, 1080}}, Edge::Left, 0.05,
         {8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = control::entry_point(c.rects, c.side, c.fraction);
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(p->x, c.expected.x, 1e-9);
        EXPECT_NEAR(p->y, c.expected.y, 1e-9);
    }
}

TEST(EdgeFraction, AlongTheBoundingBoxOfEveryScreen) {
    const std::vector<ScreenRect> rects{{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    const auto box = screens_bounds(rects);
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(*box, (ScreenBox{0, -200, 3200, 1080}));
    EXPECT_FALSE(screens_bounds({}).has_value());

    struct Case {
        Edge side;
        double x, y;
        ScreenBox box;
        double expected;
    };
    const std::vector<Case> cases{
        {Edge::Right, 3199, 440, *box, 0.5},
        {Edge::Left, 0, -200, *box, 0.0},
        {Edge::Top, 1600, -200, *box, 0.5},
        {Edge::Bottom, 4000, 1080, *box, 1.0},  // clamped
        {Edge::Left, 0, -900, *box, 0.0},       // clamped
        {Edge::Left, 5, 5, ScreenBox{0, 5, 10, 5}, 0.0},  // no extent that way
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(capture_edges::edge_fraction(c.side, c.x, c.y, c.box), c.expected);
}

// Where a remote move leaves the screens: across an open side only, as the place along
// that side of the screens' box.
TEST(ExitFraction, OnlyAMoveOffAnOpenSideLeaves) {
    const std::vector<ScreenRect> pair{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const std::vector<ScreenRect> uneven{{0, 0, 1920, 1080}, {1920, 200, 1280, 600}};
    struct Case {
        const char* name;
        std::vector<ScreenRect> rects;
        Edge side;
        Point from, to;
        std::optional<double> fraction;
    };
    const std::vector<Case> cases{
        {"off the left screen's left side", pair, Edge::Left, {5, 540}, {-5, 540}, 0.5},
        {"still on the screen", pair, Edge::Left, {5, 540}, {2, 540}, std::nullopt},
        {"into the neighbouring screen", pair, Edge::Right, {1915, 540}, {1925, 540}, std::nullopt},
        {"off the right screen's right side", pair, Edge::Right, {3835, 270}, {3845, 270}, 0.25},
        {"asked about another side", pair, Edge::Top, {5, 540}, {-5, 540}, std::nullopt},
        {"off the open stretch beside a shorter screen", uneven, Edge::Right, {1915, 100}, {1925, 100}, 100.0 / 1080},
        {"off the short screen's top, where no screen continues", uneven, Edge::Top, {2000, 205}, {2000, 195},
         (2000.0 - 0) / 3200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = inbound::exit_fraction(c.rects, c.side, c.from, c.to);
        ASSERT_EQ(f.has_value(), c.fraction.has_value());
        if (f) { EXPECT_NEAR(*f, *c.fraction, 1e-12); }
    }
}

TEST(ClampToScreens, APointOffTheScreensLandsOnTheNearestOne) {
    const std::vector<ScreenRect> uneven{{0, 0, 1920, 1080}, {1920, 200, 1280, 600}};
    EXPECT_EQ(inbound::clamp_to_screens(uneven, {-50, 500}), (Point{0, 500}));
    EXPECT_EQ(inbound::clamp_to_screens(uneven, {2500, 100}), (Point{2500, 200})) << "the gap above the short screen";
    EXPECT_EQ(inbound::clamp_to_screens(uneven, {4000, 900}), (Point{3200, 800}));
    EXPECT_EQ(inbound::inset_coordinate(0, 1920, 2), 6);
    EXPECT_EQ(inbound::inset_coordinate(0, 1920, 1919), 1914);
    EXPECT_EQ(inbound::inset_coordinate(100, 10, 104), 106) << "too narrow: 6 px in from the start";
}

}  // namespace
}  // namespace quillomare::app::core::screen_geometry_test

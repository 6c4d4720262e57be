#include "core/layout/edit.h"

#include <gtest/gtest.h>

#include <string>

#include "core/layout.h"
#include "core/layout_fixture.h"

namespace quillomare::core::layout::layout_edit_test {
namespace {

using namespace layout_test;

TEST(LayoutResolveOverlaps, PushesTheMovingScreenTheShortWayOut) {
    struct Case {
        std::string what;
        Layout layout;
        int pinned;
        Layout want;
    };
    const Case cases[] = {
        // Both pushes tie on each axis; up and left are taken and up is shorter.
        {"identical: the later one goes up", arrangement({{1, hd(0, 0)}, {2, hd(0, 0)}}), 0,
         arrangement({{1, hd(0, 0)}, {2, hd(0, -1080)}})},
        {"identical, later pinned: the earlier goes up", arrangement({{1, hd(0, 0)}, {2, hd(0, 0)}}), 2,
         arrangement({{1, hd(0, -1080)}, {2, hd(0, 0)}})},
        {"identical, earlier pinned", arrangement({{1, hd(0, 0)}, {2, hd(0, 0)}}), 1,
         arrangement({{1, hd(0, 0)}, {2, hd(0, -1080)}})},
        {"mostly beside: sideways", arrangement({{1, hd(0, 0)}, {2, hd(1800, 100)}}), 0,
         arrangement({{1, hd(0, 0)}, {2, hd(1920, 100)}})},
        {"mostly below: down", arrangement({{1, hd(0, 0)}, {2, hd(100, 1000)}}), 0,
         arrangement({{1, hd(0, 0)}, {2, hd(100, 1080)}})},
        {"overlapping by exactly 1: left alone", arrangement({{1, hd(0, 0)}, {2, hd(1919, 0)}}), 0,
         arrangement({{1, hd(0, 0)}, {2, hd(1919, 0)}})},
        // 1 is pushed off the pinned 3 onto 2's new place, and 2 moves again next pass.
        {"three stacked, last pinned", arrangement({{1, hd(0, 0)}, {2, hd(0, 0)}, {3, hd(0, 0)}}), 3,
         arrangement({{1, hd(0, -1080)}, {2, hd(0, -2160)}, {3, hd(0, 0)}})},
        // 3 has too little room between 1 and 2 and would bounce between them for ever;
        // it is lifted to the nearest free spot beside a neighbour instead.
        {"no room between two: lifted out",
         arrangement({{1, {0, 0, 1000, 1000}}, {2, {0, 1500, 1000, 1000}}, {3, {-500, 800, 3000, 1000}}}),
         0,
         arrangement({{1, {0, 0, 1000, 1000}}, {2, {0, 1500, 1000, 1000}}, {3, {-500, -1000, 3000, 1000}}})},
    };
    for (const auto& c : cases) {
        Layout l = c.layout;
        edit::resolve_overlaps(l, id(c.pinned));
        EXPECT_EQ(l, c.want) << c.what;
    }
}

TEST(LayoutResolveOverlaps, NeverThrowsAScreenToInfinity) {
    // Sides beyond the range of a double make both pushes infinite.
    Layout l = arrangement({{1, {1e308, 1e308, 1.5e308, 1.5e308}},
                            {2, {1.2e308, 1.2e308, 1.5e308, 1.5e308}},
                            {3, {kNaN, 0, 1920, 1080}},
                            {4, hd(0, 0)}});
    edit::resolve_overlaps(l, id(4));
    EXPECT_TRUE(is_finite(l.places.at(id(1))));
    EXPECT_TRUE(is_finite(l.places.at(id(2))));
    EXPECT_TRUE(std::isnan(l.places.at(id(3)).x));
    EXPECT_EQ(l.places.at(id(4)), hd(0, 0));
}

TEST(LayoutSupersedes, HigherRevisionThenSmallerEditorWithDifferentPlaces) {
    const Layout places_a = arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}});
    const Layout places_b = arrangement({{1, hd(0, 0)}, {2, hd(-1920, 0)}});
    const Layout fewer = arrangement({{1, hd(0, 0)}});
    const Layout other_uuid = arrangement({{1, hd(0, 0)}, {3, hd(1920, 0)}});
    const Layout with_nan = arrangement({{1, {kNaN, 0, 1920, 1080}}});
    auto make = [](const Layout& places, std::uint64_t revision, int editor) {
        Layout l = places;
        l.revision = revision;
        l.edited_by = id(editor);
        return l;
    };
    struct Case {
        std::string what;
        Layout candidate, current;
        bool want;
    };
    const Case cases[] = {
        {"higher revision wins", make(places_a, 5, 9), make(places_b, 4, 1), true},
        {"lower revision loses", make(places_a, 4, 1), make(places_b, 5, 9), false},
        {"higher revision wins with the same places", make(places_a, 5, 9), make(places_a, 4, 1), true},
        {"same revision, identical places", make(places_a, 3, 1), make(places_a, 3, 2), false},
        {"same revision, identical places, reversed", make(places_a, 3, 2), make(places_a, 3, 1), false},
        {"same revision, smaller editor, other places", make(places_a, 3, 1), make(places_b, 3, 2), true},
        {"same revision, larger editor, other places", make(places_b, 3, 2), make(places_a, 3, 1), false},
        {"same revision and editor", make(places_a, 3, 1), make(places_b, 3, 1), false},
        {"fewer places", make(fewer, 3, 1), make(places_a, 3, 2), true},
        {"another UUID in the same position", make(other_uuid, 3, 1), make(places_a, 3, 2), true},
        {"not a number never equals itself", make(with_nan, 3, 1), make(with_nan, 3, 2), true},
        {"largest revision", make(places_a, UINT64_MAX, 9), make(places_a, UINT64_MAX - 1, 1), true},
    };
    for (const auto& c : cases) EXPECT_EQ(supersedes(c.candidate, c.current), c.want) << c.what;
}

TEST(LayoutSetScreenSize, ResizesInPlaceOrPlacesBesideTheAnchor) {
    const Layout two = arrangement({{1, hd(0, 0)}, {2, hd(5000, 0)}});
    struct Case {
        std::string what;
        Layout layout;
        double w, h;
        std::optional<Uuid> anchor;
        bool changed;
        Place want;
    };
    const Case cases[] = {
        {"same size", arrangement({{9, hd(100, 200)}}), 1920, 1080, std::nullopt, false, hd(100, 200)},
        {"within 2^-52", arrangement({{9, {100, 200, 1 + 0x1p-52, 1}}}), 1, 1, std::nullopt, false,
         {100, 200, 1 + 0x1p-52, 1}},
        {"just beyond 2^-52", arrangement({{9, {100, 200, 1 + 0x1p-51, 1}}}), 1, 1, std::nullopt, true,
         {100, 200, 1, 1}},
        {"new size keeps the position", arrangement({{9, hd(100, 200)}}), 2560, 1440, std::nullopt, true,
         {100, 200, 2560, 1440}},
        {"unusable size becomes the default", arrangement({{9, {100, 200, 800, 600}}}), kNaN, 0,
         std::nullopt, true, hd(100, 200)},
        {"not a number in the place is a change", arrangement({{9, {100, 200, kNaN, 1080}}}), 1920, 1080,
         std::nullopt, true, hd(100, 200)},
        {"new into an empty arrangement", {}, 1280, 720, id(1), true, {0, 0, 1280, 720}},
        {"new beside the anchor", two, 1920, 1080, id(2), true, hd(6920, 0)},
        {"anchor is the screen itself: first placed", two, 1920, 1080, id(9), true, hd(1920, 0)},
        {"anchor not placed: first placed", two, 1920, 1080, id(7), true, hd(1920, 0)},
        {"no anchor: first placed", two, 1920, 1080, std::nullopt, true, hd(1920, 0)},
    };
    for (const auto& c : cases) {
        Layout l = c.layout;
        EXPECT_EQ(set_screen_size(l, id(9), c.w, c.h, c.anchor), c.changed) << c.what;
        ASSERT_TRUE(l.places.contains(id(9))) << c.what;
        EXPECT_EQ(l.places.at(id(9)), c.want) << c.what;
        for (const auto& [u, p] : c.layout.places) {
            if (u == id(9)) continue;
            EXPECT_EQ(l.places.at(u), p) << c.what;
        }
    }
    Layout l = two;
    EXPECT_TRUE(set_screen_size_unanchored(l, id(9), 1920, 1080));
    EXPECT_EQ(l.places.at(id(9)), hd(1920, 0));
}

TEST(LayoutSetPosition, MovesOrCreatesAndIgnoresNonFiniteCoordinates) {
    struct Case {
        std::string what;
        Layout layout;
        double x, y;
        Layout want;
    };
    const Case cases[] = {
        {"moves keeping the size", arrangement({{9, {0, 0, 800, 600}}}), -300, 50.5,
         arrangement({{9, {-300, 50.5, 800, 600}}})},
        {"creates a default place", arrangement({{1, hd(0, 0)}}), 10, 20,
         arrangement({{1, hd(0, 0)}, {9, hd(10, 20)}})},
        {"infinite x", arrangement({{9, hd(0, 0)}}), kInf, 20, arrangement({{9, hd(0, 0)}})},
        {"y not a number, not placed", {}, 10, kNaN, {}},
        // No snapping: it may be dropped onto another screen.
        {"no snapping", arrangement({{1, hd(0, 0)}}), 5, 5, arrangement({{1, hd(0, 0)}, {9, hd(5, 5)}})},
    };
    for (const auto& c : cases) {
        Layout l = c.layout;
        set_position(l, id(9), c.x, c.y);
        EXPECT_EQ(l, c.want) << c.what;
    }
}

TEST(LayoutRetainPresent, KeepsOnlyPresentPlacesAndTheRevision) {
    Layout l = arrangement({{1, hd(0, 0)}, {2, hd(1920, 0)}, {3, hd(3840, 0)}});
    l.revision = 41;
    l.edited_by = id(3);
    const Layout view = retain_present(l, {id(1), id(3), id(7)});
    Layout want = arrangement({{1, hd(0, 0)}, {3, hd(3840, 0)}});
    want.revision = 41;
    want.edited_by = id(3);
    EXPECT_EQ(view, want);
}

}  // namespace
}  // namespace quillomare::core::layout::layout_edit_test

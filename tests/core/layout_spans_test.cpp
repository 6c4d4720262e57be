#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/layout.h"
#include "core/layout_fixture.h"

namespace quillomare::core::layout::layout_spans_test {
namespace {

using namespace layout_test;

TEST(LayoutEdgeLine, GivesTheSideAsAcrossFromTo) {
    const Place r{10, 20, 300, 400};
    EXPECT_EQ(edge_line(r, Edge::Left), (EdgeLine{10, 20, 420}));
    EXPECT_EQ(edge_line(r, Edge::Right), (EdgeLine{310, 20, 420}));
    EXPECT_EQ(edge_line(r, Edge::Top), (EdgeLine{20, 10, 310}));
    EXPECT_EQ(edge_line(r, Edge::Bottom), (EdgeLine{420, 10, 310}));
}

TEST(LayoutSubtractInterval, CutsAClosedIntervalOutOfEach) {
    struct Case {
        std::string what;
        std::vector<Interval> in;
        Interval cut;
        std::vector<Interval> want;
    };
    const Case cases[] = {
        {"apart", {{0, 10}}, {20, 30}, {{0, 10}}},
        {"cut starts at the end", {{0, 10}}, {10, 20}, {{0, 10}}},
        {"cut ends at the start", {{0, 10}}, {-5, 0}, {{0, 10}}},
        {"middle", {{0, 10}}, {2, 5}, {{0, 2}, {5, 10}}},
        {"head", {{0, 10}}, {-1, 5}, {{5, 10}}},
        {"tail", {{0, 10}}, {5, 11}, {{0, 5}}},
        {"all", {{0, 10}}, {-1, 11}, {}},
        {"exactly all", {{0, 10}}, {0, 10}, {}},
        {"across two", {{0, 3}, {6, 10}}, {2, 7}, {{0, 2}, {7, 10}}},
        {"an empty piece stays", {{5, 5}}, {20, 30}, {{5, 5}}},
    };
    for (const auto& c : cases) EXPECT_EQ(subtract_interval(c.in, c.cut), c.want) << c.what;
}

TEST(LayoutOpenEdgeSpans, SidesThatNoMonitorBeyondContinues) {
    struct Case {
        std::string what;
        std::vector<Place> monitors;
        std::vector<OpenSpan> want;
    };
    const Case cases[] = {
        {"one monitor: four full sides",
         {hd(0, 0)},
         {{0, 0, 1080, Edge::Left},
          {1920, 0, 1080, Edge::Right},
          {0, 0, 1920, Edge::Top},
          {1080, 0, 1920, Edge::Bottom}}},
        {"side by side: the shared edge is closed",
         {hd(0, 0), hd(1920, 0)},
         {{0, 0, 1080, Edge::Left},
          {0, 0, 1920, Edge::Top},
          {1080, 0, 1920, Edge::Bottom},
          {3840, 0, 1080, Edge::Right},
          {0, 1920, 3840, Edge::Top},
          {1080, 1920, 3840, Edge::Bottom}}},
        // The cut reaches 1 unit past the smaller monitor's bottom (and left end).
        {"a smaller monitor beside",
         {hd(0, 0), {1920, 0, 1280, 720}},
         {{0, 0, 1080, Edge::Left},
          {1920, 721, 1080, Edge::Right},
          {0, 0, 1920, Edge::Top},
          {1080, 0, 1920, Edge::Bottom},
          {3200, 0, 720, Edge::Right},
          {0, 1920, 3200, Edge::Top},
          {720, 1921, 3200, Edge::Bottom}}},
        {"a side fully enclosed by a taller neighbour",
         {hd(0, 0), {1920, 200, 1280, 720}},
         {{0, 0, 1080, Edge::Left},
          {1920, 0, 199, Edge::Right},
          {1920, 921, 1080, Edge::Right},
          {0, 0, 1920, Edge::Top},
          {1080, 0, 1920, Edge::Bottom},
          {3200, 200, 920, Edge::Right},
          {200, 1921, 3200, Edge::Top},
          {920, 1921, 3200, Edge::Bottom}}},
        {"stacked",
         {hd(0, 0), hd(0, 1080)},
         {{0, 0, 1080, Edge::Left},
          {1920, 0, 1080, Edge::Right},
          {0, 0, 1920, Edge::Top},
          {0, 1080, 2160, Edge::Left},
          {1920, 1080, 2160, Edge::Right},
          {2160, 0, 1920, Edge::Bottom}}},
        {"0.8 apart still closes", {hd(0, 0), hd(1920.8, 0)},
         {{0, 0, 1080, Edge::Left},
          {0, 0, 1920, Edge::Top},
          {1080, 0, 1920, Edge::Bottom},
          {1920.8 + 1920, 0, 1080, Edge::Right},
          {0, 1920.8, 1920.8 + 1920, Edge::Top},
          {1080, 1920.8, 1920.8 + 1920, Edge::Bottom}}},
        {"none", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(open_edge_spans(c.monitors), c.want) << c.what;
}

TEST(LayoutOpenEdgeSpans, UnusableMonitorsGiveNoNonFiniteSpan) {
    const std::vector<Place> monitors = {
        hd(0, 0), {kNaN, 0, 1920, 1080}, {0, 0, kInf, 1080}, {-kInf, 5, 10, 10}, {0, 0, 0, 0}};
    for (const OpenSpan& s : open_edge_spans(monitors)) {
        EXPECT_TRUE(std::isfinite(s.across) && std::isfinite(s.from) && std::isfinite(s.to))
            << testing::PrintToString(s);
        EXPECT_LT(s.from, s.to);
    }
}

}  // namespace
}  // namespace quillomare::core::layout::layout_spans_test

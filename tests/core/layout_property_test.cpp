// Random arrangements (fixed seeds): the invariants the repairs promise, independence from
// the order in which places were inserted, and containment of non-finite values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/layout.h"
#include "core/layout/edit.h"
#include "core/layout_fixture.h"

namespace quillomare::core::layout::layout_property_test {
namespace {

using namespace layout_test;

constexpr int kRounds = 1500;

struct Gen {
    std::mt19937_64 rng;
    explicit Gen(std::uint64_t seed) : rng(seed) {}

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    Uuid uuid() {
        Uuid u;
        for (auto& b : u.bytes) b = static_cast<std::uint8_t>(between(0, 255));
        return u;
    }

    Place place() {
        static constexpr Size kSizes[] = {
            {1920, 1080}, {1280, 720}, {2560, 1440}, {1366, 768}, {3840, 2160}, {1080, 1920}};
        const Size s = kSizes[between(0, 5)];
        // Half on a coarse grid, so that screens often meet exactly or coincide.
        if (between(0, 1) == 0) return {between(-6, 6) * 480.0, between(-6, 6) * 270.0, s.w, s.h};
        return {double(between(-5000, 5000)), double(between(-3000, 3000)), s.w, s.h};
    }

    std::vector<std::pair<Uuid, Place>> entries(int n) {
        std::vector<std::pair<Uuid, Place>> out;
        while (int(out.size()) < n) {
            const Uuid u = uuid();
            if (std::none_of(out.begin(), out.end(), [&](const auto& e) { return e.first == u; }))
                out.emplace_back(u, place());
        }
        return out;
    }
};

Layout from_entries(const std::vector<std::pair<Uuid, Place>>& entries) {
    Layout l;
    for (const auto& [u, p] : entries) l.places.emplace(u, p);
    return l;
}

const Uuid& nth(const Layout& l, std::size_t i) { return std::next(l.places.begin(), long(i))->first; }

std::string dump(const Layout& l) {
    std::string s;
    for (const auto& [u, p] : l.places) s += u.to_string() + " " + testing::PrintToString(p) + "\n";
    return s;
}

void expect_no_overlap(const Layout& l, const std::string& when) {
    for (auto a = l.places.begin(); a != l.places.end(); ++a)
        for (auto b = std::next(a); b != l.places.end(); ++b)
            EXPECT_FALSE(overlaps(a->second, b->second)) << when << "\n" << dump(l);
}

void expect_same_sizes(const Layout& before, const Layout& after) {
    ASSERT_EQ(before.places.size(), after.places.size());
    for (const auto& [u, p] : before.places) {
        EXPECT_EQ(after.places.at(u).w, p.w);
        EXPECT_EQ(after.places.at(u).h, p.h);
    }
}

TEST(LayoutProperty, ResolveOverlapsSeparatesEveryPairAndKeepsThePinned) {
    Gen gen(0x5eed0001);
    for (int round = 0; round < kRounds; ++round) {
        Layout l = from_entries(gen.entries(gen.between(2, 6)));
        const Layout before = l;
        const Uuid pinned = nth(l, std::size_t(gen.between(0, int(l.places.size()) - 1)));
        edit::resolve_overlaps(l, pinned);
        EXPECT_EQ(l.places.at(pinned), before.places.at(pinned));
        expect_same_sizes(before, l);
        expect_no_overlap(l, "after resolve_overlaps of\n" + dump(before));
        if (testing::Test::HasFailure()) return;
    }
}

TEST(LayoutProperty, CloseGapsJoinsEveryScreenThatCanBeJoined) {
    Gen gen(0x5eed0002);
    int fully_joined = 0;
    for (int round = 0; round < kRounds; ++round) {
        Layout l = from_entries(gen.entries(gen.between(2, 6)));
        const Uuid root = nth(l, std::size_t(gen.between(0, int(l.places.size()) - 1)));
        edit::resolve_overlaps(l, root);
        const Layout before = l;
        close_gaps(l, root);

        EXPECT_EQ(l.places.at(root), before.places.at(root));
        expect_same_sizes(before, l);
        expect_no_overlap(l, "after close_gaps of\n" + dump(before));

        // Whatever is still detached has no free spot beside the group.
        std::set<Uuid> group = connected_set(l, root);
        group.insert(root);
        bool joined = true;
        for (const auto& [u, p] : l.places) {
            if (group.contains(u)) continue;
            joined = false;
            EXPECT_EQ(snap_to_neighbour(l, u, p, group), p) << "left detached in\n" << dump(l);
        }
        fully_joined += joined;
        if (testing::Test::HasFailure()) return;
    }
    // Small arrangements nearly always have room; a generator that never joins anything
    // would make the check above vacuous.
    EXPECT_GT(fully_joined, kRounds * 9 / 10);
}

TEST(LayoutProperty, AutoPlaceNeverOverlapsAndTouchesWhenItCan) {
    Gen gen(0x5eed0003);
    for (int round = 0; round < kRounds; ++round) {
        Layout l = from_entries(gen.entries(gen.between(1, 4)));
        const Uuid first = nth(l, 0);
        edit::resolve_overlaps(l, first);
        const Uuid anchor = gen.between(0, 3) == 0 ? gen.uuid() : nth(l, std::size_t(gen.between(0, int(l.places.size()) - 1)));
        const Uuid fresh = gen.uuid();
        if (l.places.contains(fresh)) continue;
        const Place p = gen.place();
        auto_place(l, fresh, p.w, p.h, anchor);
        const Place& got = l.places.at(fresh);
        EXPECT_FALSE(overlaps_any(l, fresh, got)) << dump(l);
        // The screen furthest right always has a free side, so a touching spot exists.
        EXPECT_FALSE(connected_set(l, fresh).empty()) << dump(l);
        if (testing::Test::HasFailure()) return;
    }
}

// Everything a peer computes from an arrangement, as text.
std::string everything(Layout l, const Uuid& root, const Uuid& fresh) {
    std::string out;
    auto_place(l, fresh, 1280, 720, root);
    edit::resolve_overlaps(l, root);
    out += "moves " + std::to_string(close_gaps(l, root)) + "\n" + dump(l);
    for (const auto& [u, p] : l.places) {
        for (Edge side : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom})
            out += testing::PrintToString(neighbours_on_side(l, u, side));
        out += testing::PrintToString(touching_side(l, root, u));
        out += testing::PrintToString(snap_place(l, u, {p.x + 333, p.y - 222, p.w, p.h}));
    }
    for (const Uuid& u : reading_order(l, root)) out += u.to_string();
    for (const Uuid& u : connected_set(l, root)) out += u.to_string();
    std::vector<Place> monitors;
    for (const auto& [u, p] : l.places) monitors.push_back(p);
    out += testing::PrintToString(open_edge_spans(monitors));
    return out;
}

TEST(LayoutProperty, InsertionOrderDoesNotChangeAnyResult) {
    Gen gen(0x5eed0004);
    for (int round = 0; round < 300; ++round) {
        auto entries = gen.entries(gen.between(2, 6));
        const Uuid root = entries[std::size_t(gen.between(0, int(entries.size()) - 1))].first;
        const Uuid fresh = gen.uuid();
        const std::string want = everything(from_entries(entries), root, fresh);
        for (int shuffle = 0; shuffle < 3; ++shuffle) {
            std::shuffle(entries.begin(), entries.end(), gen.rng);
            ASSERT_EQ(everything(from_entries(entries), root, fresh), want);
        }
    }
}

TEST(LayoutProperty, NonFiniteValuesStayWhereTheyWere) {
    Gen gen(0x5eed0005);
    const double kBad[] = {kNaN, kInf, -kInf, 0.0, -100.0, 1e308};
    for (int round = 0; round < kRounds; ++round) {
        Layout l = from_entries(gen.entries(gen.between(2, 6)));
        // Spoil one or two fields of one or two screens.
        for (int k = gen.between(1, 2); k > 0; --k) {
            Place& p = l.places.at(nth(l, std::size_t(gen.between(0, int(l.places.size()) - 1))));
            double* fields[] = {&p.x, &p.y, &p.w, &p.h};
            for (int f = gen.between(1, 2); f > 0; --f) *fields[gen.between(0, 3)] = kBad[gen.between(0, 5)];
        }
        const Layout spoiled = l;
        const Uuid root = nth(l, std::size_t(gen.between(0, int(l.places.size()) - 1)));
        const Uuid fresh = gen.uuid();

        auto_place(l, fresh, kBad[gen.between(0, 5)], 1080, root);
        EXPECT_TRUE(is_finite(l.places.at(fresh))) << dump(l);
        edit::resolve_overlaps(l, root);
        close_gaps(l, root);
        set_screen_size(l, root, kNaN, kInf, fresh);
        for (const auto& [u, p] : l.places) {
            const auto it = spoiled.places.find(u);
            if (it == spoiled.places.end() || is_finite(it->second)) {
                EXPECT_TRUE(is_finite(p)) << "from\n" << dump(spoiled) << "to\n" << dump(l);
            }
            for (Edge side : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
                for (const SideSpan& s : neighbours_on_side(l, u, side)) {
                    EXPECT_TRUE(s.from >= 0.0 && s.from <= s.to && s.to <= 1.0);
                }
            }
            const Place snapped = snap_place(l, u, {p.x + 50, p.y + 50, p.w, p.h});
            if (is_finite(p)) {
                EXPECT_TRUE(is_finite(snapped)) << dump(l);
            }
        }
        reading_order(l, root);
        std::vector<Place> monitors;
        for (const auto& [u, p] : spoiled.places) monitors.push_back(p);
        for (const OpenSpan& s : open_edge_spans(monitors))
            EXPECT_TRUE(std::isfinite(s.across) && std::isfinite(s.from) && std::isfinite(s.to));
        if (testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace quillomare::core::layout::layout_property_test

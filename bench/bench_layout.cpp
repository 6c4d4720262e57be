// Arrangement geometry with 16 screens: the open edge spans are recomputed on every input
// tick, and auto-placement runs whenever a computer joins.

#include <benchmark/benchmark.h>

#include <vector>

#include "core/layout.h"

namespace {

using namespace quillomare::core;

Uuid id(int n) {
    Uuid u;
    u.bytes[0] = static_cast<std::uint8_t>(0x40 + n * 7);
    u.bytes[15] = static_cast<std::uint8_t>(n);
    return u;
}

// A 4 x 4 wall of mixed sizes, each row's screens side by side, rows stacked, so that
// many sides are partly covered.
std::vector<Place> wall() {
    static constexpr double kW[] = {1920, 2560, 1280, 3840};
    static constexpr double kH[] = {1080, 1440, 720, 2160};
    std::vector<Place> out;
    double y = 0;
    for (int row = 0; row < 4; ++row) {
        double x = row * 113.0;
        double tallest = 0;
        for (int col = 0; col < 4; ++col) {
            const int k = (row + col) % 4;
            out.push_back({x, y, kW[k], kH[k]});
            x += kW[k];
            tallest = std::max(tallest, kH[k]);
        }
        y += tallest;
    }
    return out;
}

Layout wall_layout() {
    Layout l;
    const auto places = wall();
    for (std::size_t i = 0; i < places.size(); ++i) l.places[id(int(i))] = places[i];
    return l;
}

void BM_OpenEdgeSpans16(benchmark::State& state) {
    const std::vector<Place> monitors = wall();
    for (auto _ : state) {
        auto spans = layout::open_edge_spans(monitors);
        benchmark::DoNotOptimize(spans.data());
    }
}
BENCHMARK(BM_OpenEdgeSpans16);

void BM_AutoPlace16(benchmark::State& state) {
    Layout l = wall_layout();
    const Uuid fresh = id(99);
    const Uuid anchor = id(int(state.range(0)));
    for (auto _ : state) {
        layout::auto_place(l, fresh, 1920, 1080, anchor);
        benchmark::DoNotOptimize(l.places.at(fresh).x);
        l.places.erase(fresh);
    }
}
// Anchored in the middle of the wall, and on a screen whose free sides are far away.
BENCHMARK(BM_AutoPlace16)->Arg(5)->Arg(0);

void BM_NeighboursOnSide16(benchmark::State& state) {
    const Layout l = wall_layout();
    for (auto _ : state) {
        for (Edge side : {Edge::Left, Edge::Right, Edge::Top, Edge::Bottom}) {
            auto n = layout::neighbours_on_side(l, id(5), side);
            benchmark::DoNotOptimize(n.data());
        }
    }
}
BENCHMARK(BM_NeighboursOnSide16);

}  // namespace

BENCHMARK_MAIN();

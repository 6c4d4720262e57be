#pragma once

#include <cstdint>
#include <string_view>

namespace quillomare::core {

// The side of a rectangle. The protocol carries 0..3; callers use `std::optional<Edge>`
// for "no side".
enum class Edge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

// "Left", "Right", "Top", "Bottom", as log lines write a side.
constexpr std::string_view edge_name(Edge e) {
    switch (e) {
        case Edge::Left: return "Left";
        case Edge::Right: return "Right";
        case Edge::Top: return "Top";
        case Edge::Bottom: return "Bottom";
    }
    return "?";
}

}  // namespace quillomare::core

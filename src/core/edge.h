#pragma once

#include <cstdint>

namespace quillomare::core {

// The side of a rectangle. The protocol carries 0..3; callers use `std::optional<Edge>`
// for "no side".
enum class Edge : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3 };

}  // namespace quillomare::core

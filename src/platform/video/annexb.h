#pragma once
// Annex B byte streams (H.264 and HEVC as encoders write them): the network abstraction
// layer units between start codes.

#include <cstdint>
#include <span>
#include <vector>

namespace quillomare::platform::video::annexb {

using Unit = std::span<const std::uint8_t>;

// The units of `bytes`, in order, each without its start code (00 00 01, or 00 00 00 01 where
// it begins). Bytes before the first start code belong to no unit; empty units are left out;
// zeros beyond a four-byte start code stay at the end of the unit before it.
std::vector<Unit> split_nal_units(std::span<const std::uint8_t> bytes);

// The same into `units` (cleared first), reusing its memory.
void split_nal_units(std::span<const std::uint8_t> bytes, std::vector<Unit>& units);

}  // namespace quillomare::platform::video::annexb

#pragma once
// The frame-counter barcode in the top-left corner of a test picture: 32 bits of the counter,
// most significant first, as black and white cells after a white-black sync pair, large
// enough to survive H.264 at any sane rate and a scaled screen. The pattern source stamps it;
// the end-to-end tests and the latency tools read it back off decoded pictures or a screen.
// Pixels are 4 bytes (BGRA or RGBA: the reading looks at the channels' mean).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillomare::platform::video::barcode {

inline constexpr std::uint32_t kCell = 16;  // pixels per side of one cell
inline constexpr std::uint32_t kMargin = 8;
inline constexpr std::uint32_t kCells = 34;  // sync pair + 32 bits
inline constexpr std::uint32_t kWidth = kMargin * 2 + kCells * kCell;
inline constexpr std::uint32_t kHeight = kMargin * 2 + kCell;

// Draws `counter` at (x, y) of a picture with rows `stride` bytes apart (a grey quiet zone
// around the cells). Pictures too small for the code are left as they are.
void stamp(std::span<std::uint8_t> pixels, std::size_t stride, std::uint32_t width, std::uint32_t height,
           std::uint32_t counter, std::uint32_t x = 0, std::uint32_t y = 0);

// The counter read at (x, y) with cells of `cell` pixels (a scaled screen); none when the
// sync pair is not there or the picture is too small.
std::optional<std::uint32_t> read(std::span<const std::uint8_t> pixels, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t x = 0, std::uint32_t y = 0,
                                  std::uint32_t cell = kCell);

}  // namespace quillomare::platform::video::barcode

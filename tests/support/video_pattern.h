/*
 * Paints one whole frame from back to front: gradient, three overlapping windows, ring patch, then
 * the block on top. Nothing is kept between calls, so the same size and frame number give the same
 * picture, and frames can be drawn in any order.
 */
#pragma once
// A moving, desktop-like BGRA picture for video tests and benchmarks: a soft background,
// windows with title bars and lines of "text" that slide a little every frame, a photo-like
// patch and a bouncing block. Edges fall on even pixels, as most desktop content does at 2 × 2.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillomare::testing {

inline void draw_video_pattern(std::vector<std::uint8_t>& bgra, std::uint32_t width, std::uint32_t height,
                               std::uint32_t frame) {
    bgra.resize(std::size_t{width} * height * 4);
    auto fill = [&](std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, std::uint8_t b, std::uint8_t g,
                    std::uint8_t r) {
        // Both ends round down to even before clipping, so x0 = 17 with w = 10 covers columns 16
        // to 25. A rectangle wholly off the picture becomes empty, which lets callers pass
        // positions past the edge.
        const auto xa = std::clamp<std::int64_t>(x0 & ~1, 0, width),
                   xb = std::clamp<std::int64_t>((x0 + w) & ~1, 0, width);
        const auto ya = std::clamp<std::int64_t>(y0 & ~1, 0, height),
                   yb = std::clamp<std::int64_t>((y0 + h) & ~1, 0, height);
        for (auto y = ya; y < yb; ++y) {
            std::uint8_t* row = bgra.data() + (std::size_t(y) * width + std::size_t(xa)) * 4;
            for (auto x = xa; x < xb; ++x, row += 4) {
                row[0] = b;
                row[1] = g;
                row[2] = r;
                row[3] = 255;
            }
        }
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bgra.data() + std::size_t(y) * width * 4;
        for (std::uint32_t x = 0; x < width; ++x, row += 4) {
            // The ramps stay within a byte: blue 150 to 209, green 110 to 159, red 70 to 109.
            row[0] = static_cast<std::uint8_t>(150 + (x * 60) / std::max<std::uint32_t>(width, 1));
            row[1] = static_cast<std::uint8_t>(110 + (y * 50) / std::max<std::uint32_t>(height, 1));
            row[2] = static_cast<std::uint8_t>(70 + ((x + y) * 40) / std::max<std::uint32_t>(width + height, 1));
            row[3] = 255;
        }
    }
    const std::int64_t W = width, H = height, t = frame;
    for (int win = 0; win < 3; ++win) {
        // The windows slide 2, 4 and 6 pixels a frame and jump back on wrapping; at W = 1920 the
        // first repeats after 121 frames. The + 2 keeps the divisor above zero.
        const std::int64_t wx = W / 10 + win * W / 4 + (t * (2 + 2 * win)) % (W / 8 + 2);
        const std::int64_t wy = H / 8 + win * H / 5;
        const std::int64_t ww = W / 3, wh = H / 2;
        fill(wx, wy, ww, wh, 245, 245, 245);
        fill(wx, wy, ww, 28, static_cast<std::uint8_t>(60 + 60 * win), 90, 200);
        // Stops while the bar still fits above the window's bottom edge: H = 1080 gives wh = 540
        // and 22 lines.
        for (std::int64_t line = 0; line * 22 + 48 < wh - 10; ++line) {
            const std::int64_t len = ww / 2 + ((line * 37 + win * 11) % (ww / 3));
            fill(wx + 16, wy + 44 + line * 22, len, 10, 40, 40, 40);
        }
    }
    // A photo-like patch: rings that widen every frame, soft edges in every direction.
    const std::int64_t px = W / 2, py = H / 2, pw = W / 4, ph = H / 3;
    for (std::int64_t y = py; y < std::min(py + ph, H); ++y) {
        std::uint8_t* row = bgra.data() + (std::size_t(y) * width + std::size_t(px)) * 4;
        for (std::int64_t x = px; x < std::min(px + pw, W); ++x, row += 4) {
            const std::int64_t dx = x - px - pw / 2, dy = y - py - ph / 2;
            // Wrapping at 256 is what repeats the rings: in frame 0 the value is back to 0 at 128
            // pixels from the centre.
            const auto v = static_cast<std::uint8_t>(((dx * dx + dy * dy) / 64 + t * 6) & 0xFF);
            // Alpha is not written here; it keeps the 255 from the background pass.
            row[0] = v;
            row[1] = static_cast<std::uint8_t>(255 - v);
            row[2] = static_cast<std::uint8_t>(v / 2 + 64);
        }
    }
    // The span is the picture less the block's own size, so the block turns at the edge. At least
    // 2 keeps the remainders below defined for tiny pictures.
    const std::int64_t span_x = std::max<std::int64_t>(W - W / 8, 2), span_y = std::max<std::int64_t>(H - H / 8, 2);
    const std::int64_t bx = (t * 12) % (2 * span_x), by = (t * 8) % (2 * span_y);
    // Past the span the position is mirrored: with W = 1920 the span is 1680, and frame 150 gives
    // bx = 1800, drawn at 1560 on the way back.
    fill(bx < span_x ? bx : 2 * span_x - bx, by < span_y ? by : 2 * span_y - by, W / 8, H / 8, 30, 200, 240);
}

}  // namespace quillomare::testing

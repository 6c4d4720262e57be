#include "platform/video/barcode.h"

#include <algorithm>
#include <cstring>

namespace quillomare::platform::video::barcode {

namespace {

void fill(std::span<std::uint8_t> px, std::size_t stride, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
          std::uint32_t h, std::uint8_t v) {
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
        std::uint8_t* row = px.data() + std::size_t{y} * stride + std::size_t{x0} * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = v;
            row[x * 4 + 3] = 255;
        }
    }
}

bool fits(std::size_t bytes, std::size_t stride, std::uint32_t width, std::uint32_t height, std::uint64_t right,
          std::uint64_t bottom) {
    return right <= width && bottom <= height && stride >= std::size_t{width} * 4 &&
           bytes >= std::size_t{height} * stride;
}

}  // namespace

void stamp(std::span<std::uint8_t> px, std::size_t stride, std::uint32_t width, std::uint32_t height,
           std::uint32_t counter, std::uint32_t x, std::uint32_t y) {
    if (!fits(px.size(), stride, width, height, std::uint64_t{x} + kWidth, std::uint64_t{y} + kHeight)) return;
    fill(px, stride, x, y, kWidth, kHeight, 128);
    const std::uint32_t cx = x + kMargin, cy = y + kMargin;
    fill(px, stride, cx, cy, kCell, kCell, 255);
    fill(px, stride, cx + kCell, cy, kCell, kCell, 0);
    for (std::uint32_t i = 0; i < 32; ++i) {
        const bool one = (counter >> (31 - i)) & 1u;
        fill(px, stride, cx + (i + 2) * kCell, cy, kCell, kCell, one ? 255 : 0);
    }
}

std::optional<std::uint32_t> read(std::span<const std::uint8_t> px, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t x, std::uint32_t y, std::uint32_t cell) {
    if (cell < 2) return std::nullopt;
    const std::uint32_t margin = kMargin * cell / kCell;
    const std::uint64_t right = std::uint64_t{x} + margin + std::uint64_t{kCells} * cell;
    if (!fits(px.size(), stride, width, height, right, std::uint64_t{y} + margin + cell)) return std::nullopt;
    // The mean of the middle half of a cell: edges blur under compression and scaling.
    auto level = [&](std::uint32_t i) {
        const std::uint32_t x0 = x + margin + i * cell + cell / 4, y0 = y + margin + cell / 4;
        const std::uint32_t n = std::max<std::uint32_t>(cell / 2, 1);
        std::uint64_t sum = 0;
        for (std::uint32_t yy = y0; yy < y0 + n; ++yy) {
            const std::uint8_t* row = px.data() + std::size_t{yy} * stride;
            for (std::uint32_t xx = x0; xx < x0 + n; ++xx) sum += row[xx * 4] + row[xx * 4 + 1] + row[xx * 4 + 2];
        }
        return sum / (std::uint64_t{n} * n * 3);
    };
    if (level(0) < 192 || level(1) > 64) return std::nullopt;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 32; ++i) v = (v << 1) | (level(i + 2) >= 128 ? 1u : 0u);
    return v;
}

}  // namespace quillomare::platform::video::barcode

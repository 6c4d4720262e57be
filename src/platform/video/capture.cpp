#include "platform/video/capture.h"

#include <limits>

namespace quillomare::platform::video::capture {

namespace {

std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
    return static_cast<std::uint8_t>((std::uint32_t{c} * a + 127) / 255);
}

bool fits(const RawShape& s, std::uint64_t rows, std::uint64_t row_bytes) {
    if (s.pitch < row_bytes) return false;
    return rows == 0 || std::uint64_t{s.pitch} * (rows - 1) + row_bytes <= s.bytes.size();
}

}  // namespace

std::optional<PointerShape> convert_shape(const RawShape& s) {
    if (s.width == 0 || s.width > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    PointerShape out;
    out.hot_x = s.hot_x;
    out.hot_y = s.hot_y;
    auto& sp = out.sprite;
    sp.hot_x = static_cast<float>(s.hot_x);
    sp.hot_y = static_cast<float>(s.hot_y);
    const std::uint32_t w = s.width;
    switch (static_cast<ShapeType>(s.type)) {
        case ShapeType::Monochrome: {
            const std::uint32_t h = s.height / 2;
            if (h == 0 || h > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
            if (!fits(s, std::uint64_t{h} * 2, (w + 7) / 8)) return std::nullopt;
            sp.width = static_cast<std::uint16_t>(w);
            sp.height = static_cast<std::uint16_t>(h);
            sp.rgba.resize(std::size_t{w} * h * 4);
            for (std::uint32_t y = 0; y < h; ++y) {
                const std::uint8_t* and_row = s.bytes.data() + std::size_t{y} * s.pitch;
                const std::uint8_t* xor_row = s.bytes.data() + std::size_t{y + h} * s.pitch;
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (x % 8));
                    const bool a = (and_row[x / 8] & bit) != 0;
                    const bool o = (xor_row[x / 8] & bit) != 0;
                    std::uint8_t* p = &sp.rgba[(std::size_t{y} * w + x) * 4];
                    if (!a && !o) {
                        p[0] = p[1] = p[2] = 0, p[3] = 255;
                    } else if (!a && o) {
                        p[0] = p[1] = p[2] = 255, p[3] = 255;
                    } else if (a && o) {
                        // Windows inverts the screen here; a fixed dark grey stays visible on any picture.
                        p[0] = p[1] = p[2] = 64, p[3] = 255;
                    } else {
                        p[0] = p[1] = p[2] = p[3] = 0;
                    }
                }
            }
            return out;
        }
        case ShapeType::Color:
        case ShapeType::MaskedColor: {
            const std::uint32_t h = s.height;
            if (h == 0 || h > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
            if (!fits(s, h, std::uint64_t{w} * 4)) return std::nullopt;
            const bool masked = static_cast<ShapeType>(s.type) == ShapeType::MaskedColor;
            sp.width = static_cast<std::uint16_t>(w);
            sp.height = static_cast<std::uint16_t>(h);
            sp.rgba.resize(std::size_t{w} * h * 4);
            for (std::uint32_t y = 0; y < h; ++y) {
                const std::uint8_t* row = s.bytes.data() + std::size_t{y} * s.pitch;
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint8_t* q = row + std::size_t{x} * 4;  // B, G, R, A
                    std::uint8_t a = q[3];
                    if (masked) a = (q[0] | q[1] | q[2] | q[3]) == 0 ? 0 : 255;
                    std::uint8_t* p = &sp.rgba[(std::size_t{y} * w + x) * 4];
                    p[0] = premultiply(q[2], a);
                    p[1] = premultiply(q[1], a);
                    p[2] = premultiply(q[0], a);
                    p[3] = a;
                }
            }
            return out;
        }
    }
    return std::nullopt;
}

}  // namespace quillomare::platform::video::capture

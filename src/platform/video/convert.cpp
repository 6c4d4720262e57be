#include "platform/video/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace quillomare::platform::video {

namespace {

// a × b + c, or none when it does not fit a size_t.
std::optional<std::size_t> span_of(std::size_t a, std::size_t b, std::size_t c) {
    std::size_t m = 0, s = 0;
    if (__builtin_mul_overflow(a, b, &m) || __builtin_add_overflow(m, c, &s)) return std::nullopt;
    return s;
}

inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Two source rows into two luma rows and one chroma row.
void bgra_row_pair(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0, std::uint8_t* y1,
                   std::uint8_t* uv, std::uint32_t w) {
    for (std::uint32_t x = 0; x < w; x += 2) {
        const std::uint8_t* a = s0 + 4 * x;
        const std::uint8_t* b = s1 + 4 * x;
        const int b00 = a[0], g00 = a[1], r00 = a[2];
        const int b01 = a[4], g01 = a[5], r01 = a[6];
        const int b10 = b[0], g10 = b[1], r10 = b[2];
        const int b11 = b[4], g11 = b[5], r11 = b[6];
        y0[x] = static_cast<std::uint8_t>(((47 * r00 + 157 * g00 + 16 * b00 + 128) >> 8) + 16);
        y0[x + 1] = static_cast<std::uint8_t>(((47 * r01 + 157 * g01 + 16 * b01 + 128) >> 8) + 16);
        y1[x] = static_cast<std::uint8_t>(((47 * r10 + 157 * g10 + 16 * b10 + 128) >> 8) + 16);
        y1[x + 1] = static_cast<std::uint8_t>(((47 * r11 + 157 * g11 + 16 * b11 + 128) >> 8) + 16);
        const int r = (r00 + r01 + r10 + r11) >> 2;
        const int g = (g00 + g01 + g10 + g11) >> 2;
        const int bl = (b00 + b01 + b10 + b11) >> 2;
        uv[x] = static_cast<std::uint8_t>(((-26 * r - 87 * g + 112 * bl + 128) >> 8) + 128);
        uv[x + 1] = static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * bl + 128) >> 8) + 128);
    }
}

inline void yuv_pixel(int y, int rv, int gv, int bv, std::uint8_t* out) {
    const int c = 298 * y;
    out[0] = clamp_u8((c + rv) >> 8);
    out[1] = clamp_u8((c + gv) >> 8);
    out[2] = clamp_u8((c + bv) >> 8);
    out[3] = 255;
}

// One output row; `step` is the distance between chroma samples of a plane (2 when Cb and
// Cr are interleaved).
template <int step>
void yuv_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
             std::uint32_t w) {
    std::uint32_t x = 0;
    for (; x + 1 < w; x += 2) {
        const int du = u[(x / 2) * step] - 128;
        const int dv = v[(x / 2) * step] - 128;
        const int rv = 459 * dv - 4640;
        const int gv = -55 * du - 136 * dv - 4640;
        const int bv = 541 * du - 4640;
        yuv_pixel(y[x], rv, gv, bv, out + 4 * x);
        yuv_pixel(y[x + 1], rv, gv, bv, out + 4 * x + 4);
    }
    if (x < w) {
        const int du = u[(x / 2) * step] - 128;
        const int dv = v[(x / 2) * step] - 128;
        yuv_pixel(y[x], 459 * dv - 4640, -55 * du - 136 * dv - 4640, 541 * du - 4640, out + 4 * x);
    }
}

// Bytes from the start of a plane up to the end of the last sample read.
std::expected<void, std::string> check_plane(std::string_view what, const Plane& p, std::size_t row_bytes,
                                             std::size_t rows) {
    if (p.stride < row_bytes) return std::unexpected(fmt::format("{} stride {} is shorter than a row of {}", what, p.stride, row_bytes));
    const auto need = span_of(p.stride, rows - 1, row_bytes);
    if (!need || p.bytes.size() < *need)
        return std::unexpected(fmt::format("{} plane too short ({} < {})", what, p.bytes.size(),
                                           need ? fmt::to_string(*need) : std::string("overflow")));
    return {};
}

struct ChromaPlanes {
    Plane cb, cr;
    std::size_t cr_offset = 0;  // where Cr starts relative to `cr.bytes` (1 in NV12)
};

template <int step>
std::expected<void, std::string> to_rgba(Plane luma, const ChromaPlanes& chroma, std::uint32_t plane_width,
                                         std::uint32_t plane_height, std::uint32_t out_width,
                                         std::uint32_t out_height, std::span<std::uint8_t> rgba,
                                         BandWorkers& workers) {
    if (out_width == 0 || out_height == 0 || out_width > plane_width || out_height > plane_height)
        return std::unexpected(fmt::format("output size {}x{} does not fit the {}x{} picture", out_width,
                                           out_height, plane_width, plane_height));
    const auto out_bytes = span_of(std::size_t{out_width} * 4, out_height, 0);
    if (!out_bytes || rgba.size() < *out_bytes)
        return std::unexpected(fmt::format("RGBA buffer too small ({} < {})", rgba.size(),
                                           out_bytes ? fmt::to_string(*out_bytes) : std::string("overflow")));
    const std::size_t chroma_rows = (out_height - 1) / 2 + 1;
    // The last chroma sample read belongs to the pair of the last even column.
    const std::size_t chroma_row_bytes = ((out_width - 1) / 2) * step + 1;
    if (auto ok = check_plane("luma", luma, out_width, out_height); !ok) return ok;
    if constexpr (step == 2) {
        if (auto ok = check_plane("chroma", chroma.cb, chroma_row_bytes + 1, chroma_rows); !ok) return ok;
    } else {
        if (auto ok = check_plane("Cb", chroma.cb, chroma_row_bytes, chroma_rows); !ok) return ok;
        if (auto ok = check_plane("Cr", chroma.cr, chroma_row_bytes, chroma_rows); !ok) return ok;
    }

    const BandPlan plan = plan_bands(out_height, workers.threads());
    auto band = [&](std::uint32_t i) {
        const std::uint32_t first = i * plan.rows;
        const std::uint32_t last = std::min(out_height, first + plan.rows);
        for (std::uint32_t y = first; y < last; ++y) {
            const std::size_t c = (y / 2);
            yuv_row<step>(luma.bytes.data() + y * luma.stride, chroma.cb.bytes.data() + c * chroma.cb.stride,
                          chroma.cr.bytes.data() + c * chroma.cr.stride + chroma.cr_offset,
                          rgba.data() + std::size_t{y} * out_width * 4, out_width);
        }
    };
    workers.run(plan.bands, band);
    return {};
}

}  // namespace

void bgra_to_nv12(std::span<const std::uint8_t> bgra, std::size_t stride, std::uint32_t width, std::uint32_t height,
                  std::vector<std::uint8_t>& nv12, BandWorkers& workers) {
    const std::uint32_t w = width & ~1u;
    const std::uint32_t h = height & ~1u;
    const std::size_t luma = std::size_t{w} * h;
    nv12.resize(luma + luma / 2);
    const auto need = span_of(stride, h, 0);
    if (w < 2 || h < 2 || stride / 4 < width || !need || bgra.size() < *need) {
        std::memset(nv12.data(), 0, nv12.size());
        return;
    }
    const BandPlan plan = plan_bands(h, workers.threads());
    std::uint8_t* y_plane = nv12.data();
    std::uint8_t* uv_plane = nv12.data() + luma;
    auto band = [&](std::uint32_t i) {
        const std::uint32_t first = i * plan.rows;
        const std::uint32_t last = std::min(h, first + plan.rows);
        for (std::uint32_t r = first; r < last; r += 2) {
            const std::uint8_t* s0 = bgra.data() + r * stride;
            bgra_row_pair(s0, s0 + stride, y_plane + std::size_t{r} * w, y_plane + std::size_t{r + 1} * w,
                          uv_plane + std::size_t{r / 2} * w, w);
        }
    };
    workers.run(plan.bands, band);
}

std::expected<void, std::string> nv12_to_rgba(Plane luma, Plane chroma, std::uint32_t plane_width,
                                              std::uint32_t plane_height, std::uint32_t out_width,
                                              std::uint32_t out_height, std::span<std::uint8_t> rgba,
                                              BandWorkers& workers) {
    return to_rgba<2>(luma, ChromaPlanes{chroma, chroma, 1}, plane_width, plane_height, out_width, out_height, rgba,
                      workers);
}

std::expected<void, std::string> i420_to_rgba(Plane luma, Plane cb, Plane cr, std::uint32_t plane_width,
                                              std::uint32_t plane_height, std::uint32_t out_width,
                                              std::uint32_t out_height, std::span<std::uint8_t> rgba,
                                              BandWorkers& workers) {
    return to_rgba<1>(luma, ChromaPlanes{cb, cr, 0}, plane_width, plane_height, out_width, out_height, rgba,
                      workers);
}

}  // namespace quillomare::platform::video

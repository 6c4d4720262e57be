#include "platform/video/convert.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillomare::platform::video {

namespace {

// a × b + c, or none when it does not fit a size_t.
std::optional<std::size_t> span_of(std::size_t a, std::size_t b, std::size_t c) {
    std::size_t m = 0, s = 0;
    if (__builtin_mul_overflow(a, b, &m) || __builtin_add_overflow(m, c, &s)) return std::nullopt;
    return s;
}

inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

#if defined(__SSE2__)
// The same arithmetic as the scalar rows below, 16 (BGRA) or 8 (RGBA) pixels at a time; every
// intermediate fits the lanes it is computed in, so the bytes are the same.

// Blue, green and red of 8 BGRA pixels as 16-bit lanes.
inline void bgra_channels(const std::uint8_t* p, __m128i& b, __m128i& g, __m128i& r) {
    const __m128i mask = _mm_set1_epi32(0xFF);
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    b = _mm_packs_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
    g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), mask), _mm_and_si128(_mm_srli_epi32(p1, 8), mask));
    r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), mask), _mm_and_si128(_mm_srli_epi32(p1, 16), mask));
}

// ((47 R + 157 G + 16 B + 128) >> 8) + 16; the sum stays below 65536.
inline __m128i luma16(__m128i b, __m128i g, __m128i r) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(47)), _mm_mullo_epi16(g, _mm_set1_epi16(157)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(16)), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// Sums of each pair of neighbouring lanes of two rows, as 16-bit lanes (blocks of 2 × 2).
inline __m128i block_sums(__m128i row0a, __m128i row1a, __m128i row0b, __m128i row1b) {
    const __m128i ones = _mm_set1_epi16(1);
    return _mm_packs_epi32(_mm_madd_epi16(_mm_add_epi16(row0a, row1a), ones),
                           _mm_madd_epi16(_mm_add_epi16(row0b, row1b), ones));
}

// ((c0 R + c1 G + c2 B + 128) >> 8) + 128 with an arithmetic shift; stays within ±28688.
inline __m128i chroma16(__m128i r, __m128i g, __m128i b, short c0, short c1, short c2) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(c0)), _mm_mullo_epi16(g, _mm_set1_epi16(c1)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(c2)), _mm_set1_epi16(128)));
    return _mm_add_epi16(_mm_srai_epi16(s, 8), _mm_set1_epi16(128));
}

std::uint32_t bgra_row_pair_simd(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0, std::uint8_t* y1,
                                 std::uint8_t* uv, std::uint32_t w) {
    std::uint32_t x = 0;
    for (; x + 16 <= w; x += 16) {
        __m128i b0a, g0a, r0a, b0b, g0b, r0b, b1a, g1a, r1a, b1b, g1b, r1b;
        bgra_channels(s0 + 4 * x, b0a, g0a, r0a);
        bgra_channels(s0 + 4 * x + 32, b0b, g0b, r0b);
        bgra_channels(s1 + 4 * x, b1a, g1a, r1a);
        bgra_channels(s1 + 4 * x + 32, b1b, g1b, r1b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + x),
                         _mm_packus_epi16(luma16(b0a, g0a, r0a), luma16(b0b, g0b, r0b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + x),
                         _mm_packus_epi16(luma16(b1a, g1a, r1a), luma16(b1b, g1b, r1b)));
        const __m128i r = _mm_srli_epi16(block_sums(r0a, r1a, r0b, r1b), 2);
        const __m128i g = _mm_srli_epi16(block_sums(g0a, g1a, g0b, g1b), 2);
        const __m128i b = _mm_srli_epi16(block_sums(b0a, b1a, b0b, b1b), 2);
        const __m128i cb = chroma16(r, g, b, -26, -87, 112);
        const __m128i cr = chroma16(r, g, b, 112, -102, -10);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm_or_si128(cb, _mm_slli_epi16(cr, 8)));
    }
    return x;
}

// RGBA of 8 pixels from their luma and their Cb, Cr (one per two pixels, as 16-bit lanes
// already doubled: u0 u0 u1 u1 ...). An aligned output is written past the caches: a picture
// is far larger than they are, and nothing reads it back before it is shown.
template <bool aligned>
inline void rgba8(const std::uint8_t* y, __m128i u, __m128i v, std::uint8_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y)), zero);
    const __m128i du = _mm_sub_epi16(u, _mm_set1_epi16(128));
    const __m128i dv = _mm_sub_epi16(v, _mm_set1_epi16(128));
    const __m128i offset = _mm_set1_epi32(-4640);
    const __m128i k_rv = _mm_set1_epi32((459 << 16) | 298);                              // Y·298 + dv·459
    const __m128i k_bu = _mm_set1_epi32((541 << 16) | 298);                              // Y·298 + du·541
    const __m128i k_gu = _mm_set1_epi32(static_cast<int>((0xFFFFu - 54u) << 16) | 298);  // Y·298 + du·-55
    const __m128i k_gv = _mm_set1_epi32(static_cast<int>((0xFFFFu - 4639u) << 16) | (0xFFFF - 135));  // dv·-136 - 4640
    const __m128i one = _mm_set1_epi16(1);
    auto channel = [&](__m128i lo, __m128i hi) {
        return _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    };
    const __m128i yv_lo = _mm_unpacklo_epi16(y16, dv), yv_hi = _mm_unpackhi_epi16(y16, dv);
    const __m128i yu_lo = _mm_unpacklo_epi16(y16, du), yu_hi = _mm_unpackhi_epi16(y16, du);
    const __m128i v1_lo = _mm_unpacklo_epi16(dv, one), v1_hi = _mm_unpackhi_epi16(dv, one);
    const __m128i r =
        channel(_mm_add_epi32(_mm_madd_epi16(yv_lo, k_rv), offset), _mm_add_epi32(_mm_madd_epi16(yv_hi, k_rv), offset));
    const __m128i b =
        channel(_mm_add_epi32(_mm_madd_epi16(yu_lo, k_bu), offset), _mm_add_epi32(_mm_madd_epi16(yu_hi, k_bu), offset));
    const __m128i g = channel(_mm_add_epi32(_mm_madd_epi16(yu_lo, k_gu), _mm_madd_epi16(v1_lo, k_gv)),
                              _mm_add_epi32(_mm_madd_epi16(yu_hi, k_gu), _mm_madd_epi16(v1_hi, k_gv)));
    const __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
    const __m128i rg = _mm_unpacklo_epi8(r8, g8);
    const __m128i ba = _mm_unpacklo_epi8(b8, _mm_set1_epi8(static_cast<char>(0xFF)));
    if constexpr (aligned) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(rg, ba));
    }
}

template <int step>
std::uint32_t yuv_row_simd(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out,
                           std::uint32_t w) {
    const __m128i zero = _mm_setzero_si128();
    const bool aligned = (reinterpret_cast<std::uintptr_t>(out) & 15) == 0;
    std::uint32_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m128i cu, cv;
        if constexpr (step == 2) {
            // u0 v0 u1 v1 u2 v2 u3 v3, and v == u + 1
            const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x)), zero);
            cu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xA0), 0xA0);
            cv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xF5), 0xF5);
        } else {
            std::int32_t u4, v4;
            std::memcpy(&u4, u + x / 2, 4);
            std::memcpy(&v4, v + x / 2, 4);
            const __m128i uu = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero);
            const __m128i vv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero);
            cu = _mm_unpacklo_epi16(uu, uu);
            cv = _mm_unpacklo_epi16(vv, vv);
        }
        if (aligned)
            rgba8<true>(y + x, cu, cv, out + 4 * x);
        else
            rgba8<false>(y + x, cu, cv, out + 4 * x);
    }
    return x;
}
#endif

// Two source rows into two luma rows and one chroma row, from column `x` on.
void bgra_row_pair(const std::uint8_t* s0, const std::uint8_t* s1, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* uv,
                   std::uint32_t w) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    x = bgra_row_pair_simd(s0, s1, y0, y1, uv, w);
#endif
    for (; x < w; x += 2) {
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
void yuv_row(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, std::uint32_t w) {
    std::uint32_t x = 0;
#if defined(__SSE2__)
    x = yuv_row_simd<step>(y, u, v, out, w);
#endif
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
    if (p.stride < row_bytes)
        return std::unexpected(fmt::format("{} stride {} is shorter than a row of {}", what, p.stride, row_bytes));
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
                                         std::uint32_t plane_height, std::uint32_t out_width, std::uint32_t out_height,
                                         std::span<std::uint8_t> rgba, BandWorkers& workers) {
    if (out_width == 0 || out_height == 0 || out_width > plane_width || out_height > plane_height)
        return std::unexpected(fmt::format("output size {}x{} does not fit the {}x{} picture", out_width, out_height,
                                           plane_width, plane_height));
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
#if defined(__SSE2__)
        _mm_sfence();  // the streamed rows are visible before the band counts as done
#endif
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
    return to_rgba<1>(luma, ChromaPlanes{cb, cr, 0}, plane_width, plane_height, out_width, out_height, rgba, workers);
}

}  // namespace quillomare::platform::video

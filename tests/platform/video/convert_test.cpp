// Pixel conversion against values computed here from the published BT.709 coefficients
// (Kr 0.2126, Kb 0.0722; studio range 16..235 for luma and 16..240 for chroma).

#include "platform/video/convert.h"
#include "platform/video/bands.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <thread>

namespace quillomare::testing::video_convert_test {

using namespace quillomare::platform::video;

// Green is derived, so the three weights add up to exactly the whole: 1 - 0.2126 - 0.0722 =
// 0.7152.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;

struct Yuv {
    double y, cb, cr;
};
// Reference in floating point, left unrounded so that the tolerances in the tests measure the
// converter alone. Dividing by 2 × (1 - K) scales each colour difference to ±0.5, so pure blue
// gives Cb = 128 + 112 = 240.
Yuv bt709_from_rgb(double r, double g, double b) {
    r /= 255, g /= 255, b /= 255;
    const double ey = kKr * r + kKg * g + kKb * b;
    return {16 + 219 * ey, 128 + 224 * (b - ey) / (2 * (1 - kKb)), 128 + 224 * (r - ey) / (2 * (1 - kKr))};
}
std::array<double, 3> rgb_from_bt709(double y, double cb, double cr) {
    const double ey = (y - 16) / 219, pb = (cb - 128) / 224, pr = (cr - 128) / 224;
    const double r = ey + 2 * (1 - kKr) * pr;
    const double b = ey + 2 * (1 - kKb) * pb;
    // Solves the luma equation for green, so red and blue have to be computed first.
    const double g = (ey - kKr * r - kKb * b) / kKg;
    // Many YCbCr triples lie outside the RGB cube. Clamping here mirrors the converter's clamping,
    // otherwise those triples could not be compared.
    auto c = [](double v) { return std::clamp(v * 255, 0.0, 255.0); };
    return {c(r), c(g), c(b)};
}

// The same seed gives the same bytes on each run. Padding and alpha are random as well, so a
// converter that mistook either for colour would produce wrong values.
std::vector<std::uint8_t> random_bgra(std::uint32_t h, std::size_t stride, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(stride * h);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng());
    return v;
}

// One picture as NV12 and as planar, with strides wider than a row.
struct TwoLayouts {
    std::uint32_t w, h;
    // The three strides differ from each other and from the row lengths, so mixing them up shows.
    // They also leave room for the rounded-up chroma row of an odd width: at w = 37 a row of 19
    // pairs takes 38 bytes and uvs is 42.
    std::size_t ys, uvs, cs;
    std::vector<std::uint8_t> luma, uv, cb, cr;
    TwoLayouts(std::uint32_t w_, std::uint32_t h_, unsigned seed)
        : w(w_), h(h_), ys(w_ + 7), uvs(w_ + 5), cs(w_ / 2 + 3) {
        std::mt19937 rng(seed);
        // Rounded up, because the last column or row of an odd picture still needs a chroma
        // sample.
        const std::uint32_t ch = (h + 1) / 2, cw = (w + 1) / 2;
        luma.resize(ys * h);
        for (auto& b : luma) b = std::uint8_t(rng());
        uv.assign(uvs * ch, 0);
        cb.assign(cs * ch, 0);
        cr.assign(cs * ch, 0);
        for (std::uint32_t y = 0; y < ch; ++y)
            for (std::uint32_t x = 0; x < cw; ++x) {
                // Drawn once and stored in both layouts, so the interleaved and planar conversions
                // must agree byte for byte.
                const auto u = std::uint8_t(rng()), v = std::uint8_t(rng());
                uv[y * uvs + 2 * x] = u, uv[y * uvs + 2 * x + 1] = v;
                cb[y * cs + x] = u, cr[y * cs + x] = v;
            }
    }
};

TEST(BgraToNv12, MatchesTheMatrixWithinRounding) {
    const std::uint32_t w = 64, h = 48;
    const std::size_t stride = w * 4 + 12;
    const auto src = random_bgra(h, stride, 7);
    std::vector<std::uint8_t> nv12;
    bgra_to_nv12(src, stride, w, h, nv12);
    ASSERT_EQ(nv12.size(), w * h * 3 / 2);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Bytes lie in the order B, G, R, A, so p[2] is red.
            const std::uint8_t* p = &src[y * stride + x * 4];
            EXPECT_NEAR(nv12[y * w + x], bt709_from_rgb(p[2], p[1], p[0]).y, 1.0) << x << "," << y;
        }
    for (std::uint32_t y = 0; y < h; y += 2)
        for (std::uint32_t x = 0; x < w; x += 2) {
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p = &src[(y + dy) * stride + (x + dx) * 4];
                    // The average is exact here, while the converter drops the fraction; the wider
                    // chroma tolerance below allows for that.
                    b += p[0] / 4.0, g += p[1] / 4.0, r += p[2] / 4.0;
                }
            const Yuv e = bt709_from_rgb(r, g, b);
            // The chroma plane follows w × h luma bytes and has rows of w bytes. As x is even, the
            // pair for column x / 2 starts at byte x.
            const std::uint8_t* uv = &nv12[w * h + (y / 2) * w + x];
            // The integer coefficients and the averages that round down stay within 1.5.
            EXPECT_NEAR(uv[0], e.cb, 1.5) << x << "," << y;
            EXPECT_NEAR(uv[1], e.cr, 1.5) << x << "," << y;
        }
}

// The integer arithmetic as written out for the conversion, pixel by pixel.
std::array<std::uint8_t, 3> integer_yuv(const std::uint8_t* p00, const std::uint8_t* p01, const std::uint8_t* p10,
                                        const std::uint8_t* p11, const std::uint8_t* px) {
    // Integer division drops the fraction; the bytes must match exactly, so rounding to nearest
    // here would make the tests fail.
    auto avg = [&](int c) { return (p00[c] + p01[c] + p10[c] + p11[c]) / 4; };
    const int r = avg(2), g = avg(1), b = avg(0);
    // Adding 128 before the shift rounds to nearest. For white, luma is (220 × 255 + 128) >> 8 =
    // 219, plus 16 = 235. The Cb weights add up to -1, so white gives (-255 + 128) >> 8 = -1 and
    // Cb 127; the shift rounds negative values downwards.
    return {std::uint8_t(((47 * px[2] + 157 * px[1] + 16 * px[0] + 128) >> 8) + 16),
            std::uint8_t(((-26 * r - 87 * g + 112 * b + 128) >> 8) + 128),
            std::uint8_t(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128)};
}
std::array<std::uint8_t, 4> integer_rgba(int y, int u, int v) {
    // The constant 4640 below joins two steps: 298 × 16 = 4768 removes the luma offset, and 128
    // less rounds the shift. For y = 16 with neutral chroma, 4768 - 4640 = 128, and 128 >> 8 = 0.
    const int c = 298 * y;
    // Needed before narrowing to a byte, since a value such as 256 would otherwise wrap to 0.
    auto cl = [](int x) { return std::uint8_t(std::clamp(x, 0, 255)); };
    return {cl((c + 459 * (v - 128) - 4640) >> 8), cl((c - 55 * (u - 128) - 136 * (v - 128) - 4640) >> 8),
            cl((c + 541 * (u - 128) - 4640) >> 8), 255};
}

TEST(BgraToNv12, EveryWidthGivesTheBytesOfTheIntegerArithmetic) {
    // Widths around the 16 pixels converted at a time, so that bulk and tail both count.
    for (std::uint32_t w : {2u, 14u, 16u, 18u, 30u, 32u, 34u, 66u, 1922u}) {
        const std::uint32_t h = 6;
        const std::size_t stride = w * 4 + 8;
        const auto src = random_bgra(h, stride, w);
        std::vector<std::uint8_t> nv12;
        bgra_to_nv12(src, stride, w, h, nv12);
        // Counted and checked once for each width, so a broken conversion gives one message
        // instead of thousands.
        int wrong = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Clearing the lowest bit gives the top-left pixel of the 2 × 2 block that shares
                // a chroma pair.
                const std::uint32_t bx = x & ~1u, by = y & ~1u;
                auto at = [&](std::uint32_t xx, std::uint32_t yy) { return &src[yy * stride + xx * 4]; };
                const auto e = integer_yuv(at(bx, by), at(bx + 1, by), at(bx, by + 1), at(bx + 1, by + 1), at(x, y));
                wrong += nv12[y * w + x] != e[0];
                // Chroma is compared once for each block, at its top-left pixel.
                if (x == bx && y == by) {
                    wrong += nv12[w * h + (y / 2) * w + x] != e[1];
                    wrong += nv12[w * h + (y / 2) * w + x + 1] != e[2];
                }
            }
        EXPECT_EQ(wrong, 0) << "width " << w;
    }
}

TEST(YuvToRgba, EveryWidthGivesTheBytesOfTheIntegerArithmetic) {
    for (std::uint32_t w : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1921u}) {
        // An odd height, so the last luma row has a chroma row to itself.
        const std::uint32_t h = 5;
        TwoLayouts p(w, h, w + 100);
        std::vector<std::uint8_t> a(w * h * 4), b(w * h * 4);
        ASSERT_TRUE(nv12_to_rgba({p.luma, p.ys}, {p.uv, p.uvs}, w, h, w, h, a));
        ASSERT_TRUE(i420_to_rgba({p.luma, p.ys}, {p.cb, p.cs}, {p.cr, p.cs}, w, h, w, h, b));
        int wrong = 0;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // Each pixel takes the chroma sample of its own block, with no interpolation
                // between neighbours.
                const auto e =
                    integer_rgba(p.luma[y * p.ys + x], p.cb[(y / 2) * p.cs + x / 2], p.cr[(y / 2) * p.cs + x / 2]);
                for (int c = 0; c < 4; ++c) wrong += a[(y * w + x) * 4 + c] != e[c];
            }
        EXPECT_EQ(wrong, 0) << "width " << w;
        EXPECT_EQ(a, b) << "width " << w;
        // An output that does not start on a 16-byte boundary gets the same bytes.
        std::vector<std::uint8_t> shifted(w * h * 4 + 4);
        // Starts one pixel into the buffer, which shifts the output by 4 bytes.
        ASSERT_TRUE(nv12_to_rgba({p.luma, p.ys}, {p.uv, p.uvs}, w, h, w, h, std::span(shifted).subspan(4)));
        EXPECT_TRUE(std::equal(a.begin(), a.end(), shifted.begin() + 4)) << "width " << w;
    }
}

TEST(BgraToNv12, KnownColours) {
    struct Case {
        std::array<std::uint8_t, 3> bgr;
        int y, cb, cr;
    };
    // Exact bytes of the integer coefficients (white's Y 235, black's Y 16 and red's Cb 102,
    // Cr 240 are the documented points), each within one of the matrix.
    const Case cases[] = {
        {{255, 255, 255}, 235, 127, 128}, {{0, 0, 0}, 16, 128, 128},   {{0, 0, 255}, 63, 102, 240},
        {{0, 255, 0}, 172, 41, 26},       {{255, 0, 0}, 32, 240, 118}, {{128, 128, 128}, 126, 128, 128},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> src;
        // Four equal pixels make the 2 × 2 average the colour itself, so no averaging error enters
        // the expected bytes.
        for (int i = 0; i < 4; ++i) src.insert(src.end(), {c.bgr[0], c.bgr[1], c.bgr[2], 255});
        std::vector<std::uint8_t> nv12;
        bgra_to_nv12(src, 8, 2, 2, nv12);
        ASSERT_EQ(nv12.size(), 6u);
        const Yuv e = bt709_from_rgb(c.bgr[2], c.bgr[1], c.bgr[0]);
        EXPECT_EQ(nv12[0], c.y) << int(c.bgr[2]) << "," << int(c.bgr[1]) << "," << int(c.bgr[0]);
        EXPECT_EQ(nv12[3], c.y);
        EXPECT_EQ(nv12[4], c.cb);
        EXPECT_EQ(nv12[5], c.cr);
        EXPECT_NEAR(nv12[0], e.y, 1.0);
        EXPECT_NEAR(nv12[4], e.cb, 1.0);
        EXPECT_NEAR(nv12[5], e.cr, 1.0);
    }
}

TEST(BgraToNv12, OddSizesDropTheLastColumnAndRow) {
    const std::uint32_t w = 1921, h = 1081;
    const auto src = random_bgra(h, w * 4, 3);
    std::vector<std::uint8_t> odd, even;
    bgra_to_nv12(src, w * 4, w, h, odd);
    ASSERT_EQ(odd.size(), 1920u * 1080 * 3 / 2);
    // The same picture with the last column and row cut off gives the same bytes.
    std::vector<std::uint8_t> cropped;
    // Copies 1920 of the 1921 pixels of each row, while the source offset still advances by the
    // full row.
    for (std::uint32_t y = 0; y < 1080; ++y)
        cropped.insert(cropped.end(), src.begin() + y * w * 4, src.begin() + y * w * 4 + 1920 * 4);
    bgra_to_nv12(cropped, 1920 * 4, 1920, 1080, even);
    EXPECT_EQ(odd, even);
}

TEST(BgraToNv12, UnusableSourcesGiveZeroBytesOfTheFullSize) {
    struct Case {
        const char* what;
        std::uint32_t w, h;
        std::size_t stride, bytes;
        std::size_t expected;
    };
    // An 8 × 8 picture takes 8 × 8 × 3 / 2 = 96 bytes. A 9-wide one is cut to 8 and takes the
    // same, yet its stride is checked against all 9 pixels: 36 bytes are needed and 32 are given.
    // A side below 2 leaves no even part, so the result is empty.
    const Case cases[] = {
        {"width below 2", 1, 8, 4, 32, 0},
        {"height below 2", 8, 1, 32, 32, 0},
        {"fewer than H x stride bytes", 8, 8, 32, 32 * 8 - 1, 96},
        {"stride shorter than a row", 8, 8, 31, 32 * 8, 96},
        {"odd width, stride of the even part", 9, 8, 32, 32 * 8, 96},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> src(c.bytes, 200);
        std::vector<std::uint8_t> nv12(7, 9);  // stale contents must not survive
        bgra_to_nv12(src, c.stride, c.w, c.h, nv12);
        EXPECT_EQ(nv12.size(), c.expected) << c.what;
        EXPECT_TRUE(std::all_of(nv12.begin(), nv12.end(), [](std::uint8_t b) { return b == 0; })) << c.what;
    }
}

TEST(YuvToRgba, MatchesTheInverseMatrixWithinRounding) {
    for (int y = 0; y <= 255; y += 5)
        for (int cb = 0; cb <= 255; cb += 15)
            for (int cr = 0; cr <= 255; cr += 15) {
                // All four pixels share one luma value and one chroma pair, so a single output
                // pixel stands for the triple under test.
                const std::uint8_t luma[4] = {std::uint8_t(y), std::uint8_t(y), std::uint8_t(y), std::uint8_t(y)};
                const std::uint8_t uv[2] = {std::uint8_t(cb), std::uint8_t(cr)};
                std::array<std::uint8_t, 16> out{};
                ASSERT_TRUE(nv12_to_rgba({luma, 2}, {uv, 2}, 2, 2, 2, 2, out));
                const auto e = rgb_from_bt709(y, cb, cr);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(out[c], e[c], 1.5) << y << "," << cb << "," << cr << " ch " << c;
                EXPECT_EQ(out[3], 255);
            }
}

TEST(YuvToRgba, KnownPoints) {
    struct Case {
        std::uint8_t y, cb, cr;
        std::array<std::uint8_t, 4> rgba;
    };
    // Red does not come back perfectly. Green is (18774 + 1430 - 15232 - 4640) >> 8 = 332 >> 8 =
    // 1, while red reaches 256 and is clamped to 255. For all zeros, green is (55 × 128 + 136 ×
    // 128 - 4640) >> 8 = 77.
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 255}},
        {235, 128, 128, {255, 255, 255, 255}},
        {63, 102, 240, {255, 1, 0, 255}},
        {0, 0, 0, {0, 77, 0, 255}},  // far outside the studio range: clamped, not wrapped
    };
    for (const auto& c : cases) {
        const std::uint8_t luma[4] = {c.y, c.y, c.y, c.y};
        const std::uint8_t uv[2] = {c.cb, c.cr};
        const std::uint8_t cb[1] = {c.cb}, cr[1] = {c.cr};
        std::array<std::uint8_t, 16> a{}, b{};
        ASSERT_TRUE(nv12_to_rgba({luma, 2}, {uv, 2}, 2, 2, 2, 2, a));
        ASSERT_TRUE(i420_to_rgba({luma, 2}, {cb, 1}, {cr, 1}, 2, 2, 2, 2, b));
        for (int px = 0; px < 4; ++px)
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_EQ(a[px * 4 + ch], c.rgba[ch]) << int(c.y) << " px " << px;
                EXPECT_EQ(a[px * 4 + ch], b[px * 4 + ch]);
            }
    }
}

TEST(YuvToRgba, PlanarAndInterleavedAgreeOnEveryBandLayout) {
    // How the rows are split among threads must not show in the output, so one worker and eight
    // are compared on the same pictures, including odd sizes and very small ones.
    BandWorkers one(1), eight(8);
    for (auto [w, h] : {std::pair{64u, 48u}, std::pair{37u, 21u}, std::pair{2u, 2u}, std::pair{300u, 17u}}) {
        TwoLayouts p(w, h, w * 31 + h);
        std::vector<std::uint8_t> a(w * h * 4), b(w * h * 4), c(w * h * 4);
        ASSERT_TRUE(nv12_to_rgba({p.luma, p.ys}, {p.uv, p.uvs}, w, h, w, h, a, one));
        ASSERT_TRUE(i420_to_rgba({p.luma, p.ys}, {p.cb, p.cs}, {p.cr, p.cs}, w, h, w, h, b, eight));
        ASSERT_TRUE(nv12_to_rgba({p.luma, p.ys}, {p.uv, p.uvs}, w, h, w, h, c, eight));
        EXPECT_EQ(a, b) << w << "x" << h;
        EXPECT_EQ(a, c) << w << "x" << h;
        // The top-left part of a picture converts as that part alone.
        std::vector<std::uint8_t> part((w / 2) * (h / 2) * 4);
        if (w >= 4 && h >= 4) {
            // A smaller output size crops and does not scale. The rows of `part` are w / 2 pixels
            // long, those of `a` are w, hence the two different offsets below.
            ASSERT_TRUE(nv12_to_rgba({p.luma, p.ys}, {p.uv, p.uvs}, w, h, w / 2, h / 2, part, eight));
            for (std::uint32_t y = 0; y < h / 2; ++y)
                EXPECT_TRUE(std::equal(part.begin() + y * (w / 2) * 4, part.begin() + (y + 1) * (w / 2) * 4,
                                       a.begin() + y * w * 4));
        }
    }
}

TEST(YuvToRgba, RefusesPlanesAndBuffersTooShortForWhatItWouldRead) {
    const std::uint32_t w = 16, h = 10;
    TwoLayouts p(w, h, 5);
    struct Case {
        const char* what;
        std::size_t luma_len, luma_stride, uv_len, uv_stride, cb_len, out_len;
        std::uint32_t out_w, out_h;
        const char* text;
    };
    // For 16 × 10 the strides are 23, 21 and 11. The last row needs no padding, so the least
    // lengths are 23 × 9 + 16 = 223 for luma, 21 × 4 + 16 = 100 for interleaved chroma and 11 × 4
    // + 8 = 52 for one planar chroma plane.
    const std::size_t L = p.luma.size(), U = p.uv.size(), C = p.cb.size(), O = w * h * 4;
    const Case cases[] = {
        {"luma stride below a row", L, w - 1, U, p.uvs, C, O, w, h, "luma stride 15 is shorter than a row of 16"},
        {"luma one byte short", p.ys * (h - 1) + w - 1, p.ys, U, p.uvs, C, O, w, h, "luma plane too short (222 < 223)"},
        {"chroma stride below a row", L, p.ys, U, w - 1, C, O, w, h, "chroma stride 15 is shorter than a row of 16"},
        {"chroma one byte short", L, p.ys, p.uvs * 4 + w - 1, p.uvs, C, O, w, h, "chroma plane too short (99 < 100)"},
        {"Cb one byte short", L, p.ys, U, p.uvs, p.cs * 4 + 7, O, w, h, "Cb plane too short (51 < 52)"},
        {"output one byte short", L, p.ys, U, p.uvs, C, O - 1, w, h, "RGBA buffer too small (639 < 640)"},
        {"output wider than the picture", L, p.ys, U, p.uvs, C, O * 2, w + 1, h,
         "output size 17x10 does not fit the 16x10 picture"},
        {"empty output", L, p.ys, U, p.uvs, C, O, 0, h, "output size 0x10 does not fit the 16x10 picture"},
    };
    for (const auto& c : cases) {
        // The filler shows that a refused call leaves the output untouched; the checks must come
        // before the first write.
        std::vector<std::uint8_t> out(c.out_len, 0xAB);
        const Plane luma{std::span(p.luma).first(c.luma_len), c.luma_stride};
        std::string error;
        // The name of the case picks the function: names beginning with "Cb" go to the planar
        // converter, the rest to the interleaved one. Renaming a case can change what it tests.
        if (std::string_view(c.what).starts_with("Cb")) {
            auto r =
                i420_to_rgba(luma, {std::span(p.cb).first(c.cb_len), p.cs}, {p.cr, p.cs}, w, h, c.out_w, c.out_h, out);
            ASSERT_FALSE(r) << c.what;
            error = r.error();
        } else {
            auto r = nv12_to_rgba(luma, {std::span(p.uv).first(c.uv_len), c.uv_stride}, w, h, c.out_w, c.out_h, out);
            ASSERT_FALSE(r) << c.what;
            error = r.error();
        }
        EXPECT_EQ(error, c.text) << c.what;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAB; })) << c.what;
    }
    // Exactly long enough is enough.
    std::vector<std::uint8_t> out(O);
    EXPECT_TRUE(nv12_to_rgba({std::span(p.luma).first(p.ys * (h - 1) + w), p.ys},
                             {std::span(p.uv).first(p.uvs * 4 + w), p.uvs}, w, h, w, h, out));
}

TEST(Bands, RowsPerBandAreEvenAndCoverThePicture) {
    struct Case {
        std::uint32_t rows;
        unsigned threads;
        BandPlan plan;
    };
    // A plan is rows per band, then number of bands. 1080 / 8 = 135 is raised to 136, so two rows
    // that share chroma stay in one band; seven bands take 952 rows and the last takes 128. Seven
    // rows give bands of 2, 2, 2 and 1, and zero rows give no band.
    const Case cases[] = {
        {16, 8, {2, 8}}, {16, 1, {16, 1}}, {1080, 8, {136, 8}}, {1080, 3, {360, 3}},
        {2, 8, {2, 1}},  {7, 8, {2, 4}},   {0, 8, {0, 0}},      {1081, 2, {542, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_bands(c.rows, c.threads), c.plan) << c.rows << " rows, " << c.threads;
    EXPECT_GE(conversion_threads(), 1u);
    EXPECT_LE(conversion_threads(), 8u);
}

TEST(Bands, OneThreadRunsOnTheCaller) {
    BandWorkers one(1);
    std::vector<std::thread::id> ran(4);
    one.run(4, [&](std::uint32_t i) { ran[i] = std::this_thread::get_id(); });
    for (auto id : ran) EXPECT_EQ(id, std::this_thread::get_id());

    BandWorkers eight(8);
    std::vector<int> count(8, 0);
    // Each index writes its own element, so the counters need no lock. A count of 1 everywhere
    // means no band was skipped or run twice.
    eight.run(8, [&](std::uint32_t i) { ++count[i]; });
    EXPECT_EQ(count, std::vector<int>(8, 1));
}

TEST(Bands, ConversionsFromSeveralThreadsShareThePool) {
    const std::uint32_t w = 96, h = 64;
    const auto src = random_bgra(h, w * 4, 11);
    std::vector<std::uint8_t> expected;
    BandWorkers one(1);
    // Made with a single worker before the threads start, so the shared pool is compared with an
    // unthreaded result.
    bgra_to_nv12(src, w * 4, w, h, expected, one);
    BandWorkers pool(4);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread has its own output and keeps it for all 200 rounds, so only the pool and
            // the constant source are shared.
            std::vector<std::uint8_t> out;
            for (int i = 0; i < 200; ++i) {
                bgra_to_nv12(src, w * 4, w, h, out, pool);
                if (out != expected) ++mismatches;
            }
        });
    // The threads use `pool`, `src` and `mismatches` by reference, so they must be finished before
    // the count is read and those objects go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace quillomare::testing::video_convert_test

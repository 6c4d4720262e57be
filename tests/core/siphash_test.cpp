#include "core/siphash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quillomare::core::siphash_test {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// SipHash-1-3 with zero keys is what peers use for clipboard fingerprints; these values
// are the ones other builds compute for the same inputs.
TEST(SipHash13, KnownValuesWithZeroKeys) {
    EXPECT_EQ(siphash13(bytes_of("abc\xff")), 0xef09e0f4895a251dull);
    EXPECT_EQ(siphash13(bytes_of("\xff")), 0x30406ea523c53defull);
    EXPECT_EQ(siphash13(bytes_of("hello\xff")), 0xe037876b880b8ed9ull);
}

TEST(SipHash13, PiecesHashLikeOneBuffer) {
    std::vector<std::uint8_t> msg(67);
    std::iota(msg.begin(), msg.end(), std::uint8_t{1});
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 67u}) {
        std::span whole(msg.data(), len);
        const auto expected = siphash13(whole, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
        for (std::size_t a = 0; a <= len; ++a) {
            for (std::size_t b = a; b <= len; b += 3) {
                SipHasher13 h(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull);
                h.write(whole.subspan(0, a)).write(whole.subspan(a, b - a)).write(whole.subspan(b));
                ASSERT_EQ(h.finish(), expected) << "len " << len << " split " << a << "," << b;
            }
        }
    }
}

TEST(SipHash13, KeysAndLengthChangeTheValue) {
    const auto abc = bytes_of("abc");
    EXPECT_NE(siphash13(abc), siphash13(abc, 1, 0));
    EXPECT_NE(siphash13(abc), siphash13(abc, 0, 1));
    // A trailing zero byte is part of the message: the length is mixed in.
    auto abc0 = abc;
    abc0.push_back(0);
    EXPECT_NE(siphash13(abc), siphash13(abc0));
}

TEST(SipHash13, IntegerWritersAreLittleEndian) {
    const std::uint8_t le[] = {0x78, 0x56, 0x34, 0x12, 0xef, 0xcd, 0xab, 0x90, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(SipHasher13().write_u64_le(0x90abcdef12345678ull).write_u32_le(0x11223344).finish(), siphash13(le));
}

}  // namespace
}  // namespace quillomare::core::siphash_test

#include "platform/video/annexb.h"

#include <gtest/gtest.h>

namespace quillomare::testing::video_annexb_test {

using quillomare::platform::video::annexb::split_nal_units;
using Bytes = std::vector<std::uint8_t>;

TEST(SplitNalUnits, Vectors) {
    struct Case {
        const char* what;
        Bytes input;
        std::vector<Bytes> units;
    };
    const Case cases[] = {
        {"three units, both start codes",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC},
         {{0x67, 0xAA}, {0x68, 0xBB}, {0x65, 0xCC}}},
        {"an empty unit is dropped", {0, 0, 1, 0, 0, 1, 0x65}, {{0x65}}},
        {"shorter than three bytes", {0, 1}, {}},
        {"empty", {}, {}},
        {"bytes before the first start code belong to no unit", {9, 9, 0, 0, 1, 0x41, 7}, {{0x41, 7}}},
        {"no start code at all", {1, 2, 3, 0, 0, 2, 0}, {}},
        {"a start code at the very end", {0, 0, 1, 0x41, 0, 0, 0, 1}, {{0x41}}},
        {"zeros beyond a four-byte start code stay with the unit before",
         {0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x42},
         {{0x41, 0}, {0x42}}},
        {"trailing zeros stay in the last unit", {0, 0, 1, 0x41, 0, 0}, {{0x41, 0, 0}}},
        {"00 00 03 is emulation prevention, not a start", {0, 0, 1, 0x41, 0, 0, 3, 1}, {{0x41, 0, 0, 3, 1}}},
    };
    for (const auto& c : cases) {
        const auto units = split_nal_units(c.input);
        std::vector<Bytes> got;
        for (auto u : units) {
            EXPECT_GE(u.data(), c.input.data()) << c.what;
            EXPECT_LE(u.data() + u.size(), c.input.data() + c.input.size()) << c.what;
            got.emplace_back(u.begin(), u.end());
        }
        EXPECT_EQ(got, c.units) << c.what;
    }
}

TEST(SplitNalUnits, ReusesTheList) {
    const Bytes a{0, 0, 1, 1, 0, 0, 1, 2, 0, 0, 1, 3};
    std::vector<quillomare::platform::video::annexb::Unit> units;
    split_nal_units(a, units);
    ASSERT_EQ(units.size(), 3u);
    const Bytes b{0, 0, 1, 9};
    split_nal_units(b, units);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0][0], 9);
}

}  // namespace quillomare::testing::video_annexb_test

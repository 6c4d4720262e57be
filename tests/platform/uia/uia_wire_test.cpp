#include "platform/uia/uia_wire.h"

#include <gtest/gtest.h>

namespace quillomare::platform::uia::uia_wire_test {
namespace {

TEST(HelperWire, FrameLayout) {
    const auto key = keyboard_record(0x41, 30, key_flag::key_up, 0x0102030405060708ull);
    const auto mouse = mouse_record(-1, 2, 3, mouse_flag::move, 0xAAull);
    const std::vector<InputRecord> records = {key, mouse};
    const auto frame = encode_frame(records);
    ASSERT_EQ(frame.size(), 4u + 80u);
    EXPECT_EQ((std::vector<std::uint8_t>(frame.begin(), frame.begin() + 4)), (std::vector<std::uint8_t>{2, 0, 0, 0}));
    // keyboard: type 1, pad, vk, scan, flags, time, pad, extra information at 24
    EXPECT_EQ(frame[4], 1);
    EXPECT_EQ(frame[4 + 8], 0x41);
    EXPECT_EQ(frame[4 + 10], 30);
    EXPECT_EQ(frame[4 + 12], key_flag::key_up);
    EXPECT_EQ(frame[4 + 24], 0x08);
    EXPECT_EQ(frame[4 + 31], 0x01);
    // mouse: type 0, pad, dx, dy, data, flags, time, pad, extra information at 32
    EXPECT_EQ(frame[44], 0);
    EXPECT_EQ(read_u32(frame, 44 + 8), 0xFFFFFFFFu);
    EXPECT_EQ(frame[44 + 32], 0xAA);
    EXPECT_EQ(record_extra(key), 0x0102030405060708ull);
    EXPECT_EQ(record_extra(mouse), 0xAAull);
}

TEST(HelperWire, ScrubClearsTheExtraWordOrRefusesTheFrame) {
    std::vector<InputRecord> ok = {keyboard_record(1, 2, 0, ~0ull), mouse_record(1, 2, 3, 4, ~0ull)};
    ASSERT_TRUE(scrub_records(ok));
    EXPECT_EQ(ok[0], keyboard_record(1, 2, 0));
    EXPECT_EQ(ok[1], mouse_record(1, 2, 3, 4));
    std::vector<InputRecord> bad = {keyboard_record(1, 2, 0), keyboard_record(1, 2, 0)};
    write_u32(bad[1], 0, 2);
    EXPECT_FALSE(scrub_records(bad));
}

TEST(HelperWire, SecretsCompareWhole) {
    Secret a{};
    a.fill(7);
    Secret b = a;
    EXPECT_TRUE(same_secret(a, b));
    for (std::size_t i : {0u, 15u, 31u}) {
        b = a;
        b[i] ^= 0x80;
        EXPECT_FALSE(same_secret(a, b)) << i;
    }
    EXPECT_FALSE(same_secret(a, std::span<const std::uint8_t>(a.data(), 31)));
}

}  // namespace
}  // namespace quillomare::platform::uia::uia_wire_test

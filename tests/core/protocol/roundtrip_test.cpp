#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "core/protocol/decode.h"
#include "core/protocol/format.h"
#include "core/protocol/samples.h"
#include "core/protocol/wire_hex.h"

namespace quillomare::core::roundtrip_test {
namespace {

namespace pk = packet;
using test::encoded;

TEST(PacketRoundTrip, TheSamplesCoverEveryVariant) {
    std::set<int> kinds;
    for (const auto& p : test::samples()) kinds.insert(static_cast<int>(p.kind()));
    EXPECT_EQ(kinds.size(), kPacketSlots - 1);
    EXPECT_EQ(kinds.count(kReservedPacketSlot), 0u);
}

TEST(PacketRoundTrip, EveryVariantWithBoundaryValues) {
    constexpr auto u64max = std::numeric_limits<std::uint64_t>::max();
    constexpr auto u32max = std::numeric_limits<std::uint32_t>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::string long_text(70000, 'q');                 // str 32
    const std::string utf8 = "\xe2\x82\xac\xf0\x9f\x98\x80";  // 3- and 4-byte sequences
    std::vector<std::string> many(70000, "n");               // array 32
    std::vector<Packet> cases = test::samples();
    const std::vector<Packet> boundaries = {
        pk::Hello{"", "", "", Uuid{}, {}, StreamRole::Control, DialIntent::Manual},
        pk::Hello{utf8, std::string(31, 'o'), std::string(32, 'v'), test::kSampleUuid, many, StreamRole::Video,
                  DialIntent::Auto},
        pk::Welcome{long_text, "windows", "0.1.0", test::kSampleUuid, {std::string(255, 'f')}, StreamRole::Control},
        pk::Features{{}},
        pk::Ping{u64max, 0},
        pk::Pong{0, u64max},
        pk::Bye{ByeReason::UserDisconnected},
        pk::MouseMove{0, 0.0, -0.0},
        pk::MouseMove{u64max, inf, -inf},
        pk::MouseWarp{1, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()},
        pk::MouseButtonPacket{1, MouseButton::Left, false, 0},
        pk::MouseButtonPacket{1, MouseButton::Forward, true, 255},
        pk::MouseButtonPacket{1, MouseButton::other(0), true, 128},
        pk::MouseButtonPacket{1, MouseButton::other(255), true, 127},
        pk::Scroll{128, 1e300, -1e-300},
        pk::KeyDown{255, u32max, 255},
        pk::KeyUp{256, 65536, 0},
        pk::KeyText{65535, 65535, long_text},
        pk::InputHeld{65536, std::vector<std::uint32_t>(16, u32max)},
        pk::ClipboardText{1, u64max, "", std::nullopt},
        pk::ClipboardText{1, 0, utf8, 0},
        pk::ClipboardText{1, 0, "x", u64max},
        pk::TransferOffer{0, transfer_kind::Text{}, u64max, 0, std::nullopt},
        pk::TransferOffer{1, transfer_kind::ImagePng{u32max, 0}, 0, 0, 5},
        pk::TransferOffer{2, transfer_kind::DragFiles{{"a", utf8}, {0, u64max}, {}}, 1, 1, std::nullopt},
        pk::TransferOffer{3, transfer_kind::PulledFiles{u64max, {}, {}, {}}, 1, 1, std::nullopt},
        pk::TransferReject{0, ""},
        pk::TransferChunk{u64max, u32max, Bytes(49152, 0x5a)},
        pk::TransferChunk{0, 0, Bytes(65536, 1)},
        pk::TransferChunk{0, 0, Bytes(65535, 2)},
        pk::TransferChunk{0, 0, Bytes(256, 3)},
        pk::TransferChunk{0, 0, {}},
        pk::TransferAck{u64max, u32max},
        pk::TransferDone{1, {}},
        pk::TransferDone{1, Bytes(33, 1)},
        pk::TransferCancel{0, "", std::nullopt},
        pk::TransferCancel{0, "x", false},
        pk::ClipFilesOffer{0, 0, {}, {}, 0, {}, std::nullopt},
        pk::ClipFilesOffer{1, 2, many, std::vector<std::uint64_t>(70000, u64max), 3, {"d"}, 0},
        pk::ClipFilesOfferPart{0, 0, {}, {}, {}},
        pk::EdgeEnter{0, Edge::Left, -0.5},
        pk::EdgeEnter{0, Edge::Top, 1.5},
        pk::EdgeHandoff{0, Uuid{}, Edge::Left, 0.0},
        pk::DesktopChanged{{0, u32max}},
        pk::LayoutSync{u64max, Uuid{}, {}},
        pk::LayoutSync{0, Uuid{}, std::vector<LayoutPlace>(20, LayoutPlace{test::kSampleUuid, 1, 2, 3, 4})},
        pk::Focus{0, false},
        pk::PointerHeld{0, std::nullopt},
        pk::DiagReply{0, std::string(32768, 'r')},
        pk::ExtendStop{""},
        pk::ExtendState{false, ""},
        pk::ExtendPhase{255},
        pk::ExtendPresent{false, -1, INT32_MIN, INT32_MAX},
        pk::ExtendPresent{true, -32, -33, -32769},
        pk::VideoFrame{u64max, 255, 65535, 65535, u64max, {}},
        pk::VideoConfig{0, u32max, 0},
        pk::VideoNack{u64max},
        pk::VideoStats{u32max, 0, 0, INT32_MIN, INT32_MAX, 0, u32max, u32max, u32max, 255},
        pk::CursorPos{0.0, -0.0},
        pk::CursorSprite{65535, 0, -0.0f, std::numeric_limits<float>::max(), {}},
        pk::DisplayCatalog{0, 0, 0, 0, {}},
        pk::DisplayCatalog{1, 1, 1, 1, {static_cast<VideoCodec>(0), static_cast<VideoCodec>(255)}},
    };
    cases.insert(cases.end(), boundaries.begin(), boundaries.end());
    for (const auto& p : cases) {
        const auto bytes = encoded(p);
        auto back = decode_packet(bytes);
        ASSERT_TRUE(back) << p.name() << ": " << back.error().to_string();
        EXPECT_TRUE(*back == p) << packet_text(p).substr(0, 200);
        EXPECT_EQ(encoded(*back), bytes) << p.name();
    }
}

TEST(PacketRoundTrip, NaNKeepsItsBits) {
    const double nan = -std::numeric_limits<double>::quiet_NaN();
    const auto bytes = encoded(pk::MouseMove{1, nan, 0.0});
    auto back = decode_packet(bytes);
    ASSERT_TRUE(back);
    EXPECT_TRUE(std::signbit(back->get_if<pk::MouseMove>()->dx));
    EXPECT_EQ(encoded(*back), bytes);
    // A float 32 NaN with the sign bit widens to an f64 NaN with the sign bit.
    auto widened = decode_packet(test::wire("81 a9 \"CursorPos\" 92 ca ff c0 00 00 00"));
    ASSERT_TRUE(widened);
    const double x = widened->get_if<pk::CursorPos>()->x;
    EXPECT_TRUE(std::isnan(x) && std::signbit(x));
}

}  // namespace
}  // namespace quillomare::core::roundtrip_test

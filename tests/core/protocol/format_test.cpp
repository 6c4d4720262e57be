#include "core/protocol/format.h"

#include <gtest/gtest.h>

namespace quillomare::core::format_test {
namespace {

namespace pk = packet;
const Uuid kU = *parse_uuid("00112233-4455-6677-8899-aabbccddeeff");

TEST(PacketText, ShowsEveryShapeOfValue) {
    struct Case {
        Packet packet;
        std::string text;
    };
    const Case cases[] = {
        {pk::Goodbye{}, "Goodbye"},
        {pk::Ping{7, 300}, "Ping { seq: 7, sent_at_ms: 300 }"},
        {pk::DesktopChanged{{1920, 1080}}, "DesktopChanged { desktop: DesktopSize { w: 1920, h: 1080 } }"},
        {pk::Bye{ByeReason::AutoConnectOff}, "Bye { reason: AutoConnectOff }"},
        {pk::Hello{"a\"b\\c\n\x01\u0085", "linux", "0.1.0", kU, {"x", "y"}, StreamRole::Video, DialIntent::Recover},
         "Hello { device_name: \"a\\\"b\\\\c\\n\\u{1}\\u{85}\", os: \"linux\", version: \"0.1.0\", "
         "uuid: 00112233-4455-6677-8899-aabbccddeeff, features: [\"x\", \"y\"], role: Video, intent: Recover }"},
        {pk::Welcome{"", "", "", Uuid{}, {}, StreamRole::Control},
         "Welcome { device_name: \"\", os: \"\", version: \"\", uuid: 00000000-0000-0000-0000-000000000000, "
         "features: [], role: Control }"},
        {pk::ClipboardText{1, 2, "hi", std::nullopt}, "ClipboardText { seq: 1, hash: 2, text: \"hi\", age_ms: None }"},
        {pk::ClipboardText{1, 2, "", 1500}, "ClipboardText { seq: 1, hash: 2, text: \"\", age_ms: Some(1500) }"},
        {pk::PointerHeld{3, kU}, "PointerHeld { seq: 3, by: Some(00112233-4455-6677-8899-aabbccddeeff) }"},
        {pk::MouseButtonPacket{1, MouseButton::other(8), true, 0},
         "MouseButton { seq: 1, button: Other(8), pressed: true, modifiers: 0 }"},
        {pk::MouseMove{1, 1.0, -2.5}, "MouseMove { seq: 1, dx: 1.0, dy: -2.5 }"},
        {pk::EdgeEnter{1, Edge::Top, 0.25}, "EdgeEnter { seq: 1, edge: Top, position: 0.25 }"},
        {pk::TransferChunk{1, 0, {1, 2, 255}}, "TransferChunk { id: 1, seq: 0, data: [1, 2, 255] }"},
        {pk::TransferOffer{1, transfer_kind::ImagePng{64, 64}, 10, 5, std::nullopt},
         "TransferOffer { id: 1, kind: ImagePng { width: 64, height: 64 }, total_bytes: 10, hash: 5, age_ms: None }"},
        {pk::TransferOffer{1, transfer_kind::Text{}, 10, 5, std::nullopt},
         "TransferOffer { id: 1, kind: Text, total_bytes: 10, hash: 5, age_ms: None }"},
        {pk::TransferCancel{7, "x", false}, "TransferCancel { id: 7, reason: \"x\", by_sender: Some(false) }"},
        {pk::ExtendPresent{true, -1, 0, 5},
         "ExtendPresent { presenting: true, first_arrived_ms: -1, first_decoded_ms: 0, first_presented_ms: 5 }"},
        {pk::CursorSprite{1, 2, 0.5f, 3.0f, {}}, "CursorSprite { width: 1, height: 2, hot_x: 0.5, hot_y: 3.0, rgba: [] }"},
        {pk::LayoutSync{1, kU, {{kU, 0, 0, 1920, 1080}}},
         "LayoutSync { revision: 1, edited_by: 00112233-4455-6677-8899-aabbccddeeff, places: [LayoutPlace { "
         "uuid: 00112233-4455-6677-8899-aabbccddeeff, x: 0.0, y: 0.0, w: 1920.0, h: 1080.0 }] }"},
        {pk::DisplayCatalog{1, 2, 3, 4, {VideoCodec::Hevc, VideoCodec::H264}},
         "DisplayCatalog { width_px: 1, height_px: 2, scale_milli: 3, refresh_mhz: 4, codecs: [2, 1] }"},
    };
    for (const auto& c : cases) EXPECT_EQ(packet_text(c.packet), c.text);
    EXPECT_EQ(fmt::format("got {}", Packet(pk::ExtendStart{})), "got ExtendStart");
}

}  // namespace
}  // namespace quillomare::core::format_test

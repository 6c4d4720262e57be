// The looser body forms: shortened and overlong arrays, maps keyed by name or index, and
// byte strings standing for arrays of small numbers.

#include <map>

#include <gtest/gtest.h>

#include "core/protocol/decode.h"
#include "core/protocol/format.h"
#include "core/protocol/samples.h"
#include "core/protocol/wire_hex.h"

namespace quillomare::core::forms_test {
namespace {

namespace pk = packet;
using test::as_array;
using test::as_map;
using test::encoded;
using test::index_key;
using test::split;
using test::str_key;
using test::wire;

std::string outcome(const std::vector<std::uint8_t>& payload) {
    auto r = decode_packet(payload);
    if (!r) return "error: " + r.error().to_string();
    return packet_text(*r);
}
std::string err(std::string text) { return "error: " + text; }

std::vector<std::string_view> field_names(const Packet& p) {
    return std::visit([](const auto& v) {
        using V = std::remove_cvref_t<decltype(v)>;
        return std::vector<std::string_view>(V::fields.begin(), V::fields.end());
    }, static_cast<const PacketVariant&>(p));
}

const Packet& sample_of(PacketKind kind) {
    static const auto all = test::samples();
    for (const auto& p : all)
        if (p.kind() == kind) return p;
    throw std::logic_error("no sample");
}

// Per variant: the text for one element fewer than required, and the packet the fewest
// accepted elements give (the sample with its trailing fields at their defaults).
struct ShortCase {
    PacketKind kind;
    std::string too_short;
    std::optional<Packet> at_minimum;
    std::size_t required = 0;  // the fewest elements accepted; 0: every field
};

TEST(PacketArrayForm, ShortArraysTakeDefaultsAndLongOnesAreRefused) {
    const Uuid u = test::kSampleUuid;
    using K = PacketKind;
    const ShortCase cases[] = {
        {K::Hello, "invalid length 3, expected struct variant Packet::Hello with 7 elements",
         pk::Hello{"desk", "linux", "0.1.0", u, {}, StreamRole::Control, DialIntent::Manual}, 4},
        {K::Welcome, "invalid length 3, expected struct variant Packet::Welcome with 6 elements",
         pk::Welcome{"lap", "macos", "0.1.0", u, {}, StreamRole::Control}, 4},
        {K::Features, "invalid length 0, expected struct variant Packet::Features with 1 element", {}},
        {K::Ping, "invalid length 1, expected struct variant Packet::Ping with 2 elements", {}},
        {K::Pong, "invalid length 1, expected struct variant Packet::Pong with 2 elements", {}},
        {K::Bye, "invalid length 0, expected struct variant Packet::Bye with 1 element", {}},
        {K::MouseMove, "invalid length 2, expected struct variant Packet::MouseMove with 3 elements", {}},
        {K::MouseWarp, "invalid length 2, expected struct variant Packet::MouseWarp with 3 elements", {}},
        {K::MouseButton, "invalid length 2, expected struct variant Packet::MouseButton with 4 elements",
         pk::MouseButtonPacket{11, MouseButton::other(200), true, 0}, 3},
        {K::Scroll, "invalid length 2, expected struct variant Packet::Scroll with 3 elements", {}},
        {K::KeyDown, "invalid length 2, expected struct variant Packet::KeyDown with 3 elements", {}},
        {K::KeyUp, "invalid length 2, expected struct variant Packet::KeyUp with 3 elements", {}},
        {K::KeyText, "invalid length 2, expected struct variant Packet::KeyText with 3 elements", {}},
        {K::InputHeld, "invalid length 1, expected struct variant Packet::InputHeld with 2 elements", {}},
        {K::ClipboardText, "invalid length 2, expected struct variant Packet::ClipboardText with 4 elements",
         pk::ClipboardText{17, 0x1122334455667788ull, "hi", std::nullopt}, 3},
        {K::TransferOffer, "invalid length 3, expected struct variant Packet::TransferOffer with 5 elements",
         pk::TransferOffer{18, transfer_kind::PulledFiles{3, {"a/b.txt"}, {12}, {"a"}}, 12, 99, std::nullopt}, 4},
        {K::TransferAccept, "invalid length 0, expected struct variant Packet::TransferAccept with 1 element", {}},
        {K::TransferReject, "invalid length 1, expected struct variant Packet::TransferReject with 2 elements", {}},
        {K::TransferChunk, "invalid length 2, expected struct variant Packet::TransferChunk with 3 elements", {}},
        {K::TransferAck, "invalid length 1, expected struct variant Packet::TransferAck with 2 elements", {}},
        {K::TransferDone, "invalid length 0, expected struct variant Packet::TransferDone with 2 elements",
         pk::TransferDone{23, {}}, 1},
        {K::TransferCancel, "invalid length 1, expected struct variant Packet::TransferCancel with 3 elements",
         pk::TransferCancel{24, "drag cancelled", std::nullopt}, 2},
        {K::FileDragStart, "invalid length 0, expected struct variant Packet::FileDragStart with 1 element", {}},
        {K::ClipFilesOffer, "invalid length 4, expected struct variant Packet::ClipFilesOffer with 7 elements",
         pk::ClipFilesOffer{26, 4, {"x.png", "d/y"}, {100, 0}, 77, {}, std::nullopt}, 5},
        {K::ClipFilesOfferPart, "invalid length 4, expected struct variant Packet::ClipFilesOfferPart with 5 elements", {}},
        {K::ClipFilesPull, "invalid length 0, expected struct variant Packet::ClipFilesPull with 1 element", {}},
        {K::ClipFilesPullNack, "invalid length 1, expected struct variant Packet::ClipFilesPullNack with 2 elements", {}},
        {K::EdgeEnter, "invalid length 2, expected struct variant Packet::EdgeEnter with 3 elements", {}},
        {K::EdgeLeave, "invalid length 1, expected struct variant Packet::EdgeLeave with 2 elements", {}},
        {K::EdgeHandoff, "invalid length 3, expected struct variant Packet::EdgeHandoff with 4 elements", {}},
        {K::DesktopChanged, "invalid length 0, expected struct variant Packet::DesktopChanged with 1 element", {}},
        {K::LayoutSync, "invalid length 2, expected struct variant Packet::LayoutSync with 3 elements", {}},
        {K::InputLockToggle, "invalid length 0, expected struct variant Packet::InputLockToggle with 1 element", {}},
        {K::Focus, "invalid length 1, expected struct variant Packet::Focus with 2 elements", {}},
        {K::PointerHeld, "invalid length 1, expected struct variant Packet::PointerHeld with 2 elements", {}},
        {K::DiagRequest, "invalid length 0, expected struct variant Packet::DiagRequest with 1 element", {}},
        {K::DiagReply, "invalid length 1, expected struct variant Packet::DiagReply with 2 elements", {}},
        {K::ExtendStop, "invalid length 0, expected struct variant Packet::ExtendStop with 1 element", {}},
        {K::ExtendState, "invalid length 1, expected struct variant Packet::ExtendState with 2 elements", {}},
        {K::ExtendPhase, "invalid length 0, expected struct variant Packet::ExtendPhase with 1 element", {}},
        {K::ExtendPresent, "invalid length 3, expected struct variant Packet::ExtendPresent with 4 elements", {}},
        {K::VideoFrame, "invalid length 5, expected struct variant Packet::VideoFrame with 6 elements", {}},
        {K::VideoConfig, "invalid length 2, expected struct variant Packet::VideoConfig with 3 elements", {}},
        {K::VideoNack, "invalid length 0, expected struct variant Packet::VideoNack with 1 element", {}},
        {K::VideoStats, "invalid length 9, expected struct variant Packet::VideoStats with 10 elements", {}},
        {K::CursorPos, "invalid length 1, expected struct variant Packet::CursorPos with 2 elements", {}},
        {K::CursorSprite, "invalid length 4, expected struct variant Packet::CursorSprite with 5 elements", {}},
        {K::DisplayCatalog, "invalid length 3, expected struct variant Packet::DisplayCatalog with 5 elements",
         pk::DisplayCatalog{3840, 2160, 1500, 144000, {}}, 4},
    };
    ASSERT_EQ(std::size(cases), kPacketSlots - 3);  // every variant with a body
    for (const auto& c : cases) {
        const Packet& full = sample_of(c.kind);
        const auto body = split(encoded(full));
        const std::size_t n = field_names(full).size();
        ASSERT_EQ(body.elements.size(), n) << full.name();  // the samples carry every field
        const std::size_t required = c.required ? c.required : n;
        auto prefix = [&](std::size_t k) {
            return std::vector<std::vector<std::uint8_t>>(body.elements.begin(),
                                                          body.elements.begin() + static_cast<std::ptrdiff_t>(k));
        };
        EXPECT_EQ(outcome(as_array(body, prefix(required - 1))), err(c.too_short)) << full.name();
        const Packet expected_min = c.at_minimum ? *c.at_minimum : full;
        EXPECT_EQ(outcome(as_array(body, prefix(required))), packet_text(expected_min)) << full.name();
        auto longer = body.elements;
        longer.push_back({0xc1});  // never read: the count alone refuses it
        EXPECT_EQ(outcome(as_array(body, longer)), err(fmt::format("array had incorrect length, expected {}", n)))
            << full.name();
    }
}

TEST(PacketArrayForm, NilIsNoneOnlyForOptionalFields) {
    const std::string u = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"age_ms nil", "81 ad \"ClipboardText\" 94 03 05 a2 \"hi\" c0", packet_text(pk::ClipboardText{3, 5, "hi", {}})},
        {"age_ms absent", "81 ad \"ClipboardText\" 93 03 05 a2 \"hi\"", packet_text(pk::ClipboardText{3, 5, "hi", {}})},
        {"age_ms 1500", "81 ad \"ClipboardText\" 94 03 05 a2 \"hi\" cd 05 dc",
         packet_text(pk::ClipboardText{3, 5, "hi", 1500})},
        {"age_ms too many", "81 ad \"ClipboardText\" 95 03 05 a2 \"hi\" 01 02", err("array had incorrect length, expected 4")},
        {"by_sender nil", "81 ae \"TransferCancel\" 93 07 a1 \"x\" c0", packet_text(pk::TransferCancel{7, "x", {}})},
        {"by nil", "81 ab \"PointerHeld\" 92 0c c0", packet_text(pk::PointerHeld{12, {}})},
        {"by uuid", "81 ab \"PointerHeld\" 92 0c " + u, packet_text(pk::PointerHeld{12, test::kSampleUuid})},
        {"by absent", "81 ab \"PointerHeld\" 91 0c",
         err("invalid length 1, expected struct variant Packet::PointerHeld with 2 elements")},
        {"modifiers nil", "81 ab \"MouseButton\" 94 05 a4 \"Left\" c3 c0", err("invalid type: unit value, expected u8")},
        {"features nil", "81 a5 \"Hello\" 95 a0 a0 a0 " + u + " c0", err("invalid type: unit value, expected a sequence")},
        {"role nil", "81 a7 \"Welcome\" 96 a0 a0 a0 " + u + " 90 c0",
         err("invalid type: unit value, expected variant identifier")},
        {"sha256 nil", "81 ac \"TransferDone\" 92 01 c0", err("invalid type: unit value, expected byte array")},
        {"array 16 header", "81 a4 \"Ping\" dc 00 02 05 07", packet_text(pk::Ping{5, 7})},
        {"array 32 header", "81 a4 \"Ping\" dd 00 00 00 02 05 07", packet_text(pk::Ping{5, 7})},
        {"header of 1000, two present", "81 a4 \"Ping\" dc 03 e8 05 07", err("array had incorrect length, expected 2")},
        {"bye two", "81 a3 \"Bye\" 92 00 00", err("array had incorrect length, expected 1")},
        {"desktop too long", "81 ae \"DesktopChanged\" 91 93 cd 07 80 cd 04 38 00",
         err("array had incorrect length, expected 2")},
        {"desktop too short", "81 ae \"DesktopChanged\" 91 91 cd 07 80",
         err("invalid length 1, expected struct DesktopSize with 2 elements")},
        {"desktop as bin", "81 ae \"DesktopChanged\" 91 c4 02 10 20", packet_text(pk::DesktopChanged{{16, 32}})},
        {"desktop as text", "81 ae \"DesktopChanged\" 91 a1 \"x\"", err("invalid type: string \"x\", expected struct DesktopSize")},
        {"second place short", "81 aa \"LayoutSync\" 93 01 " + u + " 92 95 " + u + " 00 00 00 00 94 " + u + " 00 00 00",
         err("invalid length 4, expected struct LayoutPlace with 5 elements")},
        {"place too long", "81 aa \"LayoutSync\" 93 01 " + u + " 91 96 " + u + " 00 00 00 00 00",
         err("array had incorrect length, expected 5")},
        {"places empty bin", "81 aa \"LayoutSync\" 93 01 " + u + " c4 00", packet_text(pk::LayoutSync{1, test::kSampleUuid, {}})},
        {"places bin", "81 aa \"LayoutSync\" 93 01 " + u + " c4 01 00",
         err("invalid type: integer `0`, expected struct LayoutPlace")},
        {"image short", "81 ad \"TransferOffer\" 94 01 81 a8 \"ImagePng\" 91 cd 02 80 00 00",
         err("invalid length 1, expected struct variant TransferKind::ImagePng with 2 elements")},
        {"pulled without dirs", "81 ad \"TransferOffer\" 94 01 81 ab \"PulledFiles\" 93 05 91 a1 \"a\" 91 01 00 00",
         packet_text(pk::TransferOffer{1, transfer_kind::PulledFiles{5, {"a"}, {1}, {}}, 0, 0, {}})},
        {"drag files short", "81 ad \"TransferOffer\" 94 01 81 a9 \"DragFiles\" 91 91 a1 \"a\" 00 00",
         err("invalid length 1, expected struct variant TransferKind::DragFiles with 3 elements")},
        {"kind text with array", "81 ad \"TransferOffer\" 94 01 81 a4 \"Text\" 90 00 00", err("wrong msgpack marker FixArray(0)")},
        {"kind lower case", "81 ad \"TransferOffer\" 94 01 a4 \"text\" 00 00",
         err("unknown variant `text`, expected one of `Text`, `ImagePng`, `PulledFiles`, `DragFiles`")},
        {"kind index 4", "81 ad \"TransferOffer\" 94 01 04 00 00",
         err("invalid value: integer `4`, expected variant index 0 <= i < 4")},
        {"kind two entries", "81 ad \"TransferOffer\" 94 01 82 00 c0 00 c0 00 00", err("array had incorrect length, expected 2")},
        {"image as bin", "81 ad \"TransferOffer\" 94 01 81 a8 \"ImagePng\" c4 02 40 20 00 00",
         packet_text(pk::TransferOffer{1, transfer_kind::ImagePng{64, 32}, 0, 0, {}})},
        {"drag files as bin", "81 ad \"TransferOffer\" 94 01 81 a9 \"DragFiles\" c4 01 00 00 00",
         err("invalid type: integer `0`, expected a sequence")},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(wire(c.bytes)), c.expected) << c.what;
}

TEST(PacketMapForm, EveryVariantReadsFromNamesIndicesAndMixedKeys) {
    for (const auto& p : test::samples()) {
        const auto names = field_names(p);
        if (names.empty()) continue;
        const auto body = split(encoded(p));
        std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> by_name, by_index, mixed_reversed;
        for (std::size_t i = 0; i < names.size(); ++i) {
            by_name.emplace_back(str_key(names[i]), body.elements[i]);
            by_index.emplace_back(index_key(i), body.elements[i]);
        }
        for (std::size_t i = names.size(); i-- > 0;) {
            std::vector<std::uint8_t> bin_key{0xc4, static_cast<std::uint8_t>(names[i].size())};
            bin_key.insert(bin_key.end(), names[i].begin(), names[i].end());
            mixed_reversed.emplace_back(i % 3 == 0 ? index_key(i) : i % 3 == 1 ? str_key(names[i]) : bin_key,
                                        body.elements[i]);
        }
        // Unknown keys, with nested values, anywhere.
        mixed_reversed.insert(mixed_reversed.begin() + 1, {str_key("future_field"), wire("92 81 a1 \"k\" 93 01 02 03 c4 01 ff")});
        mixed_reversed.emplace_back(index_key(names.size()), wire("d6 05 01 02 03 04"));
        mixed_reversed.emplace_back(wire("a2 ff fe"), wire("a2 ff fe"));
        const std::string want = packet_text(p);
        EXPECT_EQ(outcome(as_map(body, by_name)), want) << p.name();
        EXPECT_EQ(outcome(as_map(body, by_index)), want) << p.name();
        EXPECT_EQ(outcome(as_map(body, mixed_reversed)), want) << p.name();
    }
}

TEST(PacketMapForm, DuplicatesMissingFieldsAndKeyKinds) {
    const std::string u = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";
    const struct {
        const char* what;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"seq twice", "81 a4 \"Ping\" 83 a3 \"seq\" 05 a3 \"seq\" a1 \"x\" 01 07", err("duplicate field `seq`")},
        {"name and index of one field", "81 a4 \"Ping\" 83 a3 \"seq\" 05 00 05 01 07", err("duplicate field `seq`")},
        {"duplicate after nil", "81 ad \"ClipboardText\" 85 00 01 01 02 02 a1 \"t\" a6 \"age_ms\" c0 03 05",
         err("duplicate field `age_ms`")},
        {"case differs", "81 a4 \"Ping\" 82 a3 \"Seq\" 05 01 07", err("missing field `seq`")},
        {"signed key 0", "81 a4 \"Ping\" 82 d0 00 05 01 07", err("invalid type: integer `0`, expected field identifier")},
        {"key -1", "81 a4 \"Ping\" 82 ff 05 01 07", err("invalid type: integer `-1`, expected field identifier")},
        {"key nil", "81 a4 \"Ping\" 82 c0 05 01 07", err("invalid type: unit value, expected field identifier")},
        {"key array", "81 a4 \"Ping\" 82 90 05 01 07", err("invalid type: sequence, expected field identifier")},
        {"key reserved", "81 a4 \"Ping\" 82 c1 05 01 07", err("wrong msgpack marker Reserved")},
        {"index 1000 skipped", "81 a4 \"Ping\" 83 cd 03 e8 91 80 00 05 01 07", packet_text(pk::Ping{5, 7})},
        {"empty ClipFilesPull", "81 ad \"ClipFilesPull\" 80", err("missing field `clip_seq`")},
        {"empty VideoConfig", "81 ab \"VideoConfig\" 80", err("missing field `codec`")},
        {"VideoConfig first missing in order", "81 ab \"VideoConfig\" 81 02 05", err("missing field `codec`")},
        {"VideoStats without link",
         "81 aa \"VideoStats\" 89 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00", err("missing field `link`")},
        {"button without modifiers", "81 ab \"MouseButton\" 83 a3 \"seq\" 05 a6 \"button\" a5 \"Right\" a7 \"pressed\" c3",
         packet_text(pk::MouseButtonPacket{5, MouseButton::Right, true, 0})},
        {"key down without modifiers", "81 a7 \"KeyDown\" 82 00 05 01 04", err("missing field `modifiers`")},
        {"hello with four keys",
         "81 a5 \"Hello\" 84 ab \"device_name\" a1 \"n\" a2 \"os\" a5 \"linux\" a7 \"version\" a0 a4 \"uuid\" " + u,
         packet_text(pk::Hello{"n", "linux", "", test::kSampleUuid, {}, StreamRole::Control, DialIntent::Manual})},
        {"hello without uuid", "81 a5 \"Hello\" 83 00 a0 01 a0 02 a0", err("missing field `uuid`")},
        {"offer without dirs and age", "81 ae \"ClipFilesOffer\" 85 00 01 01 02 02 90 03 90 04 05",
         packet_text(pk::ClipFilesOffer{1, 2, {}, {}, 5, {}, {}})},
        {"offer part without dirs", "81 b2 \"ClipFilesOfferPart\" 84 00 01 01 02 02 90 03 90", err("missing field `dirs`")},
        {"pointer held without by", "81 ab \"PointerHeld\" 81 a3 \"seq\" 0c", packet_text(pk::PointerHeld{12, {}})},
        {"cancel by_sender 1", "81 ae \"TransferCancel\" 83 00 07 01 a1 \"x\" a9 \"by_sender\" 01",
         err("invalid type: integer `1`, expected a boolean")},
        {"cancel by index", "81 ae \"TransferCancel\" 83 00 07 01 a1 \"x\" 02 c3",
         packet_text(pk::TransferCancel{7, "x", true})},
        {"modifiers nil in map", "81 ab \"MouseButton\" 84 00 05 01 00 02 c3 03 c0", err("invalid type: unit value, expected u8")},
        {"desktop map", "81 ae \"DesktopChanged\" 91 82 a1 \"h\" cd 04 38 a1 \"w\" cd 07 80",
         packet_text(pk::DesktopChanged{{1920, 1080}})},
        {"desktop map by index", "81 ae \"DesktopChanged\" 91 82 01 cd 04 38 00 cd 07 80",
         packet_text(pk::DesktopChanged{{1920, 1080}})},
        {"desktop w alone", "81 ae \"DesktopChanged\" 91 81 a1 \"w\" 01", err("missing field `h`")},
        {"catalog without codecs", "81 ae \"DisplayCatalog\" 84 00 01 01 02 02 03 03 04",
         packet_text(pk::DisplayCatalog{1, 2, 3, 4, {}})},
        {"pulled files map", "81 ad \"TransferOffer\" 94 01 81 ab \"PulledFiles\" 83 a8 \"clip_seq\" 05 a5 \"names\" 90 a5 \"sizes\" 90 00 00",
         packet_text(pk::TransferOffer{1, transfer_kind::PulledFiles{5, {}, {}, {}}, 0, 0, {}})},
        {"promises more pairs", "81 a4 \"Ping\" 83 00 05 01 07", err("IO error while reading marker: failed to fill whole buffer")},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(wire(c.bytes)), c.expected) << c.what;
}

TEST(PacketByteStringForm, OnlyAllNumberPrefixesDecode) {
    // Each variant's body given as the bytes 1, 2, 3, ... (one per field).
    const std::map<PacketKind, std::string> expected = {
        {PacketKind::Hello, err("invalid type: integer `1`, expected a string")},
        {PacketKind::Welcome, err("invalid type: integer `1`, expected a string")},
        {PacketKind::Features, err("invalid type: integer `1`, expected a sequence")},
        {PacketKind::Ping, packet_text(pk::Ping{1, 2})},
        {PacketKind::Pong, packet_text(pk::Pong{1, 2})},
        {PacketKind::Bye, err("invalid type: integer `1`, expected enum ByeReason")},
        {PacketKind::MouseMove, packet_text(pk::MouseMove{1, 2, 3})},
        {PacketKind::MouseWarp, packet_text(pk::MouseWarp{1, 2, 3})},
        {PacketKind::MouseButton, err("invalid type: integer `2`, expected enum MouseButton")},
        {PacketKind::Scroll, packet_text(pk::Scroll{1, 2, 3})},
        {PacketKind::KeyDown, packet_text(pk::KeyDown{1, 2, 3})},
        {PacketKind::KeyUp, packet_text(pk::KeyUp{1, 2, 3})},
        {PacketKind::KeyText, err("invalid type: integer `3`, expected a string")},
        {PacketKind::InputHeld, err("invalid type: integer `2`, expected a sequence")},
        {PacketKind::ClipboardText, err("invalid type: integer `3`, expected a string")},
        {PacketKind::TransferOffer, err("invalid type: integer `2`, expected enum TransferKind")},
        {PacketKind::TransferAccept, packet_text(pk::TransferAccept{1})},
        {PacketKind::TransferReject, err("invalid type: integer `2`, expected a string")},
        {PacketKind::TransferChunk, err("invalid type: integer `3`, expected byte array")},
        {PacketKind::TransferAck, packet_text(pk::TransferAck{1, 2})},
        {PacketKind::TransferDone, err("invalid type: integer `2`, expected byte array")},
        {PacketKind::TransferCancel, err("invalid type: integer `2`, expected a string")},
        {PacketKind::FileDragStart, packet_text(pk::FileDragStart{1})},
        {PacketKind::ClipFilesOffer, err("invalid type: integer `3`, expected a sequence")},
        {PacketKind::ClipFilesOfferPart, err("invalid type: integer `3`, expected a sequence")},
        {PacketKind::ClipFilesPull, packet_text(pk::ClipFilesPull{1})},
        {PacketKind::ClipFilesPullNack, err("invalid type: integer `2`, expected a string")},
        {PacketKind::EdgeEnter, err("invalid type: integer `2`, expected enum Edge")},
        {PacketKind::EdgeLeave, packet_text(pk::EdgeLeave{1, 2})},
        {PacketKind::EdgeHandoff, err("invalid type: integer `2`, expected a 16 byte array")},
        {PacketKind::DesktopChanged, err("invalid type: integer `1`, expected struct DesktopSize")},
        {PacketKind::LayoutSync, err("invalid type: integer `2`, expected a 16 byte array")},
        {PacketKind::InputLockToggle, packet_text(pk::InputLockToggle{1})},
        {PacketKind::Focus, err("invalid type: integer `2`, expected a boolean")},
        {PacketKind::PointerHeld, err("invalid type: integer `2`, expected option")},
        {PacketKind::DiagRequest, packet_text(pk::DiagRequest{1})},
        {PacketKind::DiagReply, err("invalid type: integer `2`, expected a string")},
        {PacketKind::ExtendStop, err("invalid type: integer `1`, expected a string")},
        {PacketKind::ExtendState, err("invalid type: integer `1`, expected a boolean")},
        {PacketKind::ExtendPhase, packet_text(pk::ExtendPhase{1})},
        {PacketKind::ExtendPresent, err("invalid type: integer `1`, expected a boolean")},
        {PacketKind::VideoFrame, err("invalid type: integer `6`, expected byte array")},
        {PacketKind::VideoConfig, packet_text(pk::VideoConfig{1, 2, 3})},
        {PacketKind::VideoNack, packet_text(pk::VideoNack{1})},
        {PacketKind::VideoStats, packet_text(pk::VideoStats{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {PacketKind::CursorPos, packet_text(pk::CursorPos{1, 2})},
        {PacketKind::CursorSprite, err("invalid type: integer `5`, expected byte array")},
        {PacketKind::DisplayCatalog, err("invalid type: integer `5`, expected a sequence")},
    };
    std::size_t checked = 0;
    for (const auto& p : test::samples()) {
        const auto n = field_names(p).size();
        if (n == 0) continue;
        auto payload = split(encoded(p)).key;
        payload.insert(payload.begin(), 0x81);
        payload.push_back(0xc4);
        payload.push_back(static_cast<std::uint8_t>(n));
        for (std::size_t i = 1; i <= n; ++i) payload.push_back(static_cast<std::uint8_t>(i));
        ASSERT_TRUE(expected.count(p.kind())) << p.name();
        EXPECT_EQ(outcome(payload), expected.at(p.kind())) << p.name();
        ++checked;
    }
    EXPECT_EQ(checked, expected.size());
    // Surplus bytes are ignored, too few refused, and short forms take their defaults.
    EXPECT_EQ(outcome(wire("81 a4 \"Ping\" c4 03 05 07 09")), packet_text(pk::Ping{5, 7}));
    EXPECT_EQ(outcome(wire("81 a4 \"Ping\" c4 01 05")),
              err("invalid length 1, expected struct variant Packet::Ping with 2 elements"));
    EXPECT_EQ(outcome(wire("81 a4 \"Ping\" c4 00")),
              err("invalid length 0, expected struct variant Packet::Ping with 2 elements"));
    EXPECT_EQ(outcome(wire("81 ac \"TransferDone\" c4 01 09")), packet_text(pk::TransferDone{9, {}}));
    EXPECT_EQ(outcome(wire("81 ae \"DisplayCatalog\" c4 04 01 02 03 04")), packet_text(pk::DisplayCatalog{1, 2, 3, 4, {}}));
    EXPECT_EQ(outcome(wire("81 a9 \"VideoNack\" c4 01 07")), packet_text(pk::VideoNack{7}));
    EXPECT_EQ(outcome(wire("81 a9 \"VideoNack\" a9 \"VideoNack\"")),
              err("invalid type: string \"VideoNack\", expected struct variant Packet::VideoNack"));
    EXPECT_EQ(outcome(wire("a9 \"VideoNack\"")), err("invalid type: unit variant, expected struct variant"));
}

}  // namespace
}  // namespace quillomare::core::forms_test

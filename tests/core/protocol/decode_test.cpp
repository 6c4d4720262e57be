#include "core/protocol/decode.h"

#include <gtest/gtest.h>

#include "core/chunk_buffers.h"
#include "core/protocol/encode.h"
#include "core/protocol/format.h"
#include "core/protocol/alloc_probe.h"
#include "core/protocol/wire_hex.h"

namespace quillomare::core::decode_test {
namespace {

using test::wire;
namespace pk = packet;

const Uuid kU = *parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
constexpr const char* kUHex = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

// The decoded packet's text, or "error: " and the error's text.
std::string outcome(const std::vector<std::uint8_t>& payload) {
    auto r = decode_packet(payload);
    if (!r) return "error: " + r.error().to_string();
    return packet_text(*r);
}
std::string ok(const Packet& p) { return packet_text(p); }
std::string err(std::string text) { return "error: " + text; }

struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
};

void run(std::span<const Case> cases) {
    for (const auto& c : cases) EXPECT_EQ(outcome(wire(c.bytes)), c.expected) << c.what << ": " << c.bytes;
}

const std::string kAllNames =
    "one of `Hello`, `Welcome`, `Features`, `Ping`, `Pong`, `Goodbye`, `Bye`, `MouseMove`, `MouseWarp`, "
    "`MouseButton`, `Scroll`, `KeyDown`, `KeyUp`, `KeyText`, `InputHeld`, `ClipboardText`, `TransferOffer`, "
    "`TransferAccept`, `TransferReject`, `TransferChunk`, `TransferAck`, `TransferDone`, `TransferCancel`, "
    "`FileDragStart`, `ClipFilesOffer`, `ClipFilesOfferPart`, `ClipFilesPull`, `ClipFilesPullNack`, `EdgeEnter`, "
    "`EdgeLeave`, `EdgeHandoff`, `DesktopChanged`, `LayoutSync`, `InputLockToggle`, `Focus`, `PointerHeld`, "
    "`DiagRequest`, `DiagReply`, `ExtendStart`, `ExtendStop`, `ExtendState`, `ExtendPhase`, `ExtendPresent`, "
    "`VideoFrame`, `VideoConfig`, `VideoNack`, `VideoStats`, `CursorPos`, `CursorSprite`, `DisplayCatalog`";

TEST(PacketDecode, EnvelopeAndVariantIdentifiers) {
    const Case cases[] = {
        {"empty payload", "", err("IO error while reading marker: failed to fill whole buffer")},
        {"bare name", "a7 \"Goodbye\"", ok(pk::Goodbye{})},
        {"unit in map", "81 a7 \"Goodbye\" c0", ok(pk::Goodbye{})},
        {"bare index", "05", ok(pk::Goodbye{})},
        {"bare index 38", "26", ok(pk::ExtendStart{})},
        {"bare bin name", "c4 0b \"ExtendStart\"", ok(pk::ExtendStart{})},
        {"index key to nil", "81 05 c0", ok(pk::Goodbye{})},
        {"index as uint 8", "81 cc 26 c0", ok(pk::ExtendStart{})},
        {"bare name with body", "a5 \"Hello\"", err("invalid type: unit variant, expected struct variant")},
        {"bare index with body", "03", err("invalid type: unit variant, expected struct variant")},
        {"unit with empty array", "81 a7 \"Goodbye\" 90", err("wrong msgpack marker FixArray(0)")},
        {"unit with false", "81 a7 \"Goodbye\" c2", err("wrong msgpack marker False")},
        {"unit with empty str", "81 ab \"ExtendStart\" a0", err("wrong msgpack marker FixStr(0)")},
        {"unit cut after key", "81 a7 \"Goodbye\"", err("IO error while reading marker: failed to fill whole buffer")},
        {"empty map", "80", err("array had incorrect length, expected 0")},
        {"two entries", "82 05 c0 05 c0", err("array had incorrect length, expected 2")},
        {"map16 two entries", "de 00 02", err("array had incorrect length, expected 2")},
        {"map16 count cut", "de 00", err("IO error while reading data: failed to fill whole buffer")},
        {"map32 one entry", "df 00 00 00 01 05 c0", ok(pk::Goodbye{})},
        {"index 51", "81 33 c0", err("invalid value: integer `51`, expected variant index 0 <= i < 51")},
        {"index 255 as uint 8", "81 cc ff c0", err("invalid value: integer `255`, expected variant index 0 <= i < 51")},
        {"index 50", "81 32 94 01 02 03 04", ok(pk::DisplayCatalog{1, 2, 3, 4, {}})},
        {"reserved index 42", "81 2a 90",
         err("invalid value: integer `42`, expected variant index 0 <= i < 51 other than the reserved 42")},
        {"reserved index 42 bare", "2a",
         err("invalid value: integer `42`, expected variant index 0 <= i < 51 other than the reserved 42")},
        {"signed key", "81 d0 03 92 01 02", err("invalid type: integer `3`, expected variant identifier")},
        {"negative key", "81 ff c0", err("invalid type: integer `-1`, expected variant identifier")},
        {"float key", "81 ca 3f 80 00 00 c0", err("invalid type: floating point `1.0`, expected variant identifier")},
        {"nil key", "81 c0 c0", err("invalid type: unit value, expected variant identifier")},
        {"bool key", "81 c3 c0", err("invalid type: boolean `true`, expected variant identifier")},
        {"array payload", "90", err("invalid type: sequence, expected variant identifier")},
        {"map key", "81 80 c0", err("invalid type: map, expected variant identifier")},
        {"ext key", "81 d4 01 00 c0", err("invalid type: newtype struct, expected variant identifier")},
        {"reserved marker key", "81 c1", err("wrong msgpack marker Reserved")},
        {"lower-case name", "81 a5 \"hello\" 90", err("unknown variant `hello`, expected " + kAllNames)},
        {"trailing blank", "81 a6 \"Hello \" 90", err("unknown variant `Hello `, expected " + kAllNames)},
        {"unknown bin name", "81 c4 03 41 ff 42 90", err("unknown variant `A\xef\xbf\xbd" "B`, expected " + kAllNames)},
        {"non-utf8 str key", "81 d9 02 ff 41 90",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"str key cut short", "81 d9 0a 41 42 43", err("IO error while reading data: unexpected end of file")},
        {"trailing bytes ignored", "a7 \"Goodbye\" ff", ok(pk::Goodbye{})},
        {"ping body as bin", "81 a4 \"Ping\" c4 02 05 07", ok(pk::Ping{5, 7})},
        {"ping body as text", "81 a4 \"Ping\" a2 \"hi\"",
         err("invalid type: string \"hi\", expected struct variant Packet::Ping")},
        {"ping body non-utf8 text", "81 a4 \"Ping\" a1 ff",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"ping body nil", "81 a4 \"Ping\" c0", err("invalid type: unit value, expected struct variant Packet::Ping")},
        {"ping body ext", "81 a4 \"Ping\" d4 01 00",
         err("invalid type: newtype struct, expected struct variant Packet::Ping")},
        {"ping body reserved", "81 a4 \"Ping\" c1", err("wrong msgpack marker Reserved")},
        {"one-field empty array", "81 aa \"ExtendStop\" 90",
         err("invalid length 0, expected struct variant Packet::ExtendStop with 1 element")},
        {"body cut short", "81 a4 \"Ping\" 92 05", err("IO error while reading marker: failed to fill whole buffer")},
        {"number cut short", "81 a4 \"Ping\" 92 cd 01", err("IO error while reading data: failed to fill whole buffer")},
    };
    run(cases);
}

TEST(PacketDecode, FieldValueReaders) {
    const std::string u = kUHex;
    // Each row puts one value where a field of the given type stands.
    const Case cases[] = {
        // u64 (Ping.seq)
        {"u64 fixint", "81 a4 \"Ping\" 92 05 00", ok(pk::Ping{5, 0})},
        {"u64 uint64", "81 a4 \"Ping\" 92 cf 00 00 00 00 00 00 00 05 00", ok(pk::Ping{5, 0})},
        {"u64 int8", "81 a4 \"Ping\" 92 d0 05 00", ok(pk::Ping{5, 0})},
        {"u64 int8 -1", "81 a4 \"Ping\" 92 d0 ff 00", err("invalid value: integer `-1`, expected u64")},
        {"u64 negative fixint", "81 a4 \"Ping\" 92 ff 00", err("invalid value: integer `-1`, expected u64")},
        {"u64 max", "81 a4 \"Ping\" 92 cf ff ff ff ff ff ff ff ff 00", ok(pk::Ping{UINT64_MAX, 0})},
        // u8 (ExtendPhase.phase)
        {"u8 255 as uint16", "81 ab \"ExtendPhase\" 91 cd 00 ff", ok(pk::ExtendPhase{255})},
        {"u8 256", "81 ab \"ExtendPhase\" 91 cd 01 00", err("invalid value: integer `256`, expected u8")},
        {"u16 70000", "81 aa \"VideoFrame\" 96 01 00 ce 00 01 11 70 01 00 c4 00",
         err("invalid value: integer `70000`, expected u16")},
        // u32 (VideoConfig.width_px)
        {"u32 float", "81 ab \"VideoConfig\" 93 01 cb 3f f0 00 00 00 00 00 00 01",
         err("invalid type: floating point `1.0`, expected u32")},
        {"u32 float 2", "81 ab \"VideoConfig\" 93 01 ca 40 00 00 00 01",
         err("invalid type: floating point `2.0`, expected u32")},
        {"u32 nil", "81 ab \"VideoConfig\" 93 01 c0 01", err("invalid type: unit value, expected u32")},
        {"u32 text", "81 ab \"VideoConfig\" 93 01 a1 \"x\" 01", err("wrong msgpack marker FixStr(1)")},
        {"u32 bool", "81 ab \"VideoConfig\" 93 01 c3 01", err("invalid type: boolean `true`, expected u32")},
        {"u32 2^32", "81 ab \"VideoConfig\" 93 01 cf 00 00 00 01 00 00 00 00 01",
         err("invalid value: integer `4294967296`, expected u32")},
        {"codec as str", "81 ab \"VideoConfig\" 93 a1 \"1\" 01 01", err("wrong msgpack marker FixStr(1)")},
        // i32 (ExtendPresent)
        {"i32 2^31 as uint32", "81 ad \"ExtendPresent\" 94 c3 ce 80 00 00 00 00 00",
         err("invalid value: integer `2147483648`, expected i32")},
        {"i32 min as int32", "81 ad \"ExtendPresent\" 94 c3 d2 80 00 00 00 00 00",
         ok(pk::ExtendPresent{true, INT32_MIN, 0, 0})},
        {"i32 min as int64", "81 ad \"ExtendPresent\" 94 c3 d3 ff ff ff ff 80 00 00 00 00 00",
         ok(pk::ExtendPresent{true, INT32_MIN, 0, 0})},
        {"i32 2^32 as int64", "81 ad \"ExtendPresent\" 94 c3 d3 00 00 00 01 00 00 00 00 00 00",
         err("invalid value: integer `4294967296`, expected i32")},
        // f64 and f32 (CursorPos, CursorSprite)
        {"f64 from ints", "81 a9 \"CursorPos\" 92 03 ff", ok(pk::CursorPos{3.0, -1.0})},
        {"f64 from f32", "81 a9 \"CursorPos\" 92 ca 3f c0 00 00 00", ok(pk::CursorPos{1.5, 0.0})},
        {"f64 nil", "81 a9 \"CursorPos\" 92 c0 00", err("invalid type: unit value, expected f64")},
        {"f32 from f64", "81 ac \"CursorSprite\" 95 00 00 cb 3f b9 99 99 99 99 99 9a 00 c4 00",
         ok(pk::CursorSprite{0, 0, 0.1f, 0.0f, {}})},
        // bool (Focus.held)
        {"bool from 1", "81 a5 \"Focus\" 92 01 01", err("invalid type: integer `1`, expected a boolean")},
        {"bool from nil", "81 a5 \"Focus\" 92 01 c0", err("invalid type: unit value, expected a boolean")},
        {"bool from bin", "81 a5 \"Focus\" 92 01 c4 00", err("wrong msgpack marker Bin8")},
        // text (ExtendStop.reason)
        {"text from bin", "81 aa \"ExtendStop\" 91 c4 03 \"abc\"", ok(pk::ExtendStop{"abc"})},
        {"text from bad bin", "81 aa \"ExtendStop\" 91 c4 01 ff",
         err("invalid value: byte array, expected a string")},
        {"text bad str8", "81 aa \"ExtendStop\" 91 d9 01 ff",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"text ff 41", "81 aa \"ExtendStop\" 91 a2 ff 41",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"text incomplete", "81 aa \"ExtendStop\" 91 a3 41 e2 82",
         err("string found to be invalid utf8: incomplete utf-8 byte sequence from index 1")},
        {"text surrogate", "81 aa \"ExtendStop\" 91 a4 41 ed a0 80",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1")},
        {"text bad third", "81 aa \"ExtendStop\" 91 a3 e2 82 41",
         err("string found to be invalid utf8: invalid utf-8 sequence of 2 bytes from index 0")},
        {"text bad fourth", "81 aa \"ExtendStop\" 91 a4 f0 9f 98 41",
         err("string found to be invalid utf8: invalid utf-8 sequence of 3 bytes from index 0")},
        {"text array", "81 aa \"ExtendStop\" 91 91 01", err("invalid type: sequence, expected a string")},
        {"text str cut", "81 aa \"ExtendStop\" 91 a5 41", err("IO error while reading data: unexpected end of file")},
        // bytes (TransferChunk.data)
        {"bytes from str", "81 ad \"TransferChunk\" 93 01 00 a3 \"abc\"", ok(pk::TransferChunk{1, 0, {97, 98, 99}})},
        {"bytes from bad str", "81 ad \"TransferChunk\" 93 01 00 a1 ff", ok(pk::TransferChunk{1, 0, {255}})},
        {"bytes from array", "81 ad \"TransferChunk\" 93 01 00 93 61 62 63", ok(pk::TransferChunk{1, 0, {97, 98, 99}})},
        {"bytes array 256", "81 ad \"TransferChunk\" 93 01 00 92 01 cd 01 00",
         err("invalid value: integer `256`, expected u8")},
        {"bytes map", "81 ad \"TransferChunk\" 93 01 00 80", err("invalid type: map, expected byte array")},
        {"bytes nil", "81 ad \"TransferChunk\" 93 01 00 c0", err("invalid type: unit value, expected byte array")},
        // uuid (EdgeHandoff.to)
        {"uuid bin16", "81 ab \"EdgeHandoff\" 94 01 " + u + " a3 \"Top\" 00", ok(pk::EdgeHandoff{1, kU, Edge::Top, 0})},
        {"uuid bin15", "81 ab \"EdgeHandoff\" 94 01 c4 0f 15x00 a3 \"Top\" 00",
         err("UUID parsing failed: invalid length: expected 16 bytes, found 15")},
        {"uuid text", "81 ab \"EdgeHandoff\" 94 01 d9 24 \"00112233-4455-6677-8899-aabbccddeeff\" a3 \"Top\" 00",
         err("invalid type: string \"00112233-4455-6677-8899-aabbccddeeff\", expected a 16 byte array")},
        {"uuid non-utf8 str of 16", "81 ab \"EdgeHandoff\" 94 01 b0 16xff a3 \"Top\" 00",
         ok(pk::EdgeHandoff{1, Uuid{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff}},
                            Edge::Top, 0})},
        {"uuid non-utf8 str of 3", "81 ab \"EdgeHandoff\" 94 01 a3 ff ff ff a3 \"Top\" 00",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"uuid array", "81 ab \"EdgeHandoff\" 94 01 90", err("invalid type: sequence, expected a 16 byte array")},
        // optional (ClipboardText.age_ms, TransferCancel.by_sender, PointerHeld.by)
        {"optional nil", "81 ad \"ClipboardText\" 94 03 05 a2 \"hi\" c0", ok(pk::ClipboardText{3, 5, "hi", {}})},
        {"optional 7", "81 ad \"ClipboardText\" 94 03 05 a2 \"hi\" 07", ok(pk::ClipboardText{3, 5, "hi", 7})},
        {"optional text", "81 ad \"ClipboardText\" 94 03 05 a2 \"hi\" a1 \"x\"", err("wrong msgpack marker FixStr(1)")},
        {"optional bool 1", "81 ae \"TransferCancel\" 93 07 a1 \"x\" 01",
         err("invalid type: integer `1`, expected a boolean")},
        // lists
        {"list u32 from bin", "81 a9 \"InputHeld\" 92 07 c4 03 01 02 03", ok(pk::InputHeld{7, {1, 2, 3}})},
        {"list text from bin", "81 a8 \"Features\" 91 c4 01 41", err("invalid type: integer `65`, expected a string")},
        {"list nil", "81 a8 \"Features\" 91 c0", err("invalid type: unit value, expected a sequence")},
        {"list non-utf8 str", "81 a8 \"Features\" 91 a1 ff",
         err("string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0")},
        {"list str", "81 a8 \"Features\" 91 a1 \"x\"", err("invalid type: string \"x\", expected a sequence")},
        {"list element fails", "81 a8 \"Features\" 91 92 a1 \"x\" 01", err("invalid type: integer `1`, expected a string")},
        {"codecs from bin", "81 ae \"DisplayCatalog\" 95 01 02 03 04 c4 02 02 01",
         ok(pk::DisplayCatalog{1, 2, 3, 4, {VideoCodec::Hevc, VideoCodec::H264}})},
        {"list announced beyond the payload", "81 a9 \"InputHeld\" 92 07 dd ff ff ff ff 01",
         err("IO error while reading marker: failed to fill whole buffer")},
        // enumerations
        {"edge text", "81 a9 \"EdgeEnter\" 93 01 a3 \"Top\" 00", ok(pk::EdgeEnter{1, Edge::Top, 0})},
        {"edge index", "81 a9 \"EdgeEnter\" 93 01 02 00", ok(pk::EdgeEnter{1, Edge::Top, 0})},
        {"edge bin", "81 a9 \"EdgeEnter\" 93 01 c4 03 \"Top\" 00", ok(pk::EdgeEnter{1, Edge::Top, 0})},
        {"edge map nil", "81 a9 \"EdgeEnter\" 93 01 81 a3 \"Top\" c0 00", ok(pk::EdgeEnter{1, Edge::Top, 0})},
        {"edge map array", "81 a9 \"EdgeEnter\" 93 01 81 a3 \"Top\" 90 00", err("wrong msgpack marker FixArray(0)")},
        {"edge map 0", "81 a9 \"EdgeEnter\" 93 01 80 00", err("array had incorrect length, expected 0")},
        {"edge map 2", "81 a9 \"EdgeEnter\" 93 01 82 00 c0 01 c0 00", err("array had incorrect length, expected 2")},
        {"edge index 4", "81 a9 \"EdgeEnter\" 93 01 04 00",
         err("invalid value: integer `4`, expected variant index 0 <= i < 4")},
        {"edge lower case", "81 a9 \"EdgeEnter\" 93 01 a3 \"top\" 00",
         err("unknown variant `top`, expected one of `Left`, `Right`, `Top`, `Bottom`")},
        {"edge nil", "81 a9 \"EdgeEnter\" 93 01 c0 00", err("invalid type: unit value, expected variant identifier")},
        {"role 1", "81 a7 \"Welcome\" 96 a0 a0 a0 " + u + " 90 01", ok(pk::Welcome{"", "", "", kU, {}, StreamRole::Video})},
        {"role Video", "81 a7 \"Welcome\" 96 a0 a0 a0 " + u + " 90 a5 \"Video\"",
         err("unknown variant `Video`, expected `control` or `video`")},
        {"role 2", "81 a7 \"Welcome\" 96 a0 a0 a0 " + u + " 90 02",
         err("invalid value: integer `2`, expected variant index 0 <= i < 2")},
        {"intent map", "81 a5 \"Hello\" 97 a0 a0 a0 " + u + " 90 00 81 a7 \"recover\" c0",
         ok(pk::Hello{"", "", "", kU, {}, StreamRole::Control, DialIntent::Recover})},
        {"intent map false", "81 a5 \"Hello\" 97 a0 a0 a0 " + u + " 90 00 81 a7 \"recover\" c2",
         err("wrong msgpack marker False")},
        {"bye 1", "81 a3 \"Bye\" 91 01", ok(pk::Bye{ByeReason::AutoConnectOff})},
        {"bye reserved 2", "81 a3 \"Bye\" 91 02",
         err("invalid value: integer `2`, expected variant index 0 <= i < 3 other than the reserved 2")},
        {"bye 3", "81 a3 \"Bye\" 91 03", err("invalid value: integer `3`, expected variant index 0 <= i < 3")},
        {"bye unknown", "81 a3 \"Bye\" 91 a1 \"x\"",
         err("unknown variant `x`, expected `user_disconnected` or `auto_connect_off`")},
        {"button other map", "81 ab \"MouseButton\" 94 01 81 a5 \"Other\" 09 c3 00",
         ok(pk::MouseButtonPacket{1, MouseButton::other(9), true, 0})},
        {"button other index map", "81 ab \"MouseButton\" 94 01 81 05 08 c3 00",
         ok(pk::MouseButtonPacket{1, MouseButton::other(8), true, 0})},
        {"button other 300", "81 ab \"MouseButton\" 94 01 81 a5 \"Other\" cd 01 2c c3 00",
         err("invalid value: integer `300`, expected u8")},
        {"button other bare", "81 ab \"MouseButton\" 94 01 a5 \"Other\" c3 00",
         err("invalid type: unit variant, expected newtype variant")},
        {"button index 5 bare", "81 ab \"MouseButton\" 94 01 05 c3 00",
         err("invalid type: unit variant, expected newtype variant")},
        {"button index 6", "81 ab \"MouseButton\" 94 01 06 c3 00",
         err("invalid value: integer `6`, expected variant index 0 <= i < 6")},
        {"button left 1", "81 ab \"MouseButton\" 94 01 81 a4 \"Left\" 01 c3 00", err("wrong msgpack marker FixPos(1)")},
        {"kind image bare", "81 ad \"TransferOffer\" 94 01 a8 \"ImagePng\" 00 00",
         err("invalid type: unit variant, expected struct variant")},
        {"kind text index map", "81 ad \"TransferOffer\" 94 01 81 00 c0 00 00",
         ok(pk::TransferOffer{1, transfer_kind::Text{}, 0, 0, {}})},
        {"kind image by map keys", "81 ad \"TransferOffer\" 94 01 81 01 82 a6 \"height\" cd 01 e0 a5 \"width\" cd 02 80 00 00",
         ok(pk::TransferOffer{1, transfer_kind::ImagePng{640, 480}, 0, 0, {}})},
    };
    run(cases);
}

// Nesting: the budget allows 1023 open containers.
std::vector<std::uint8_t> ping_with_unknown_key_nesting(std::size_t arrays) {
    auto b = wire("81 a4 \"Ping\" 83 00 01 01 02 a1 \"z\"");
    b.insert(b.end(), arrays, 0x91);
    b.push_back(0x00);
    return b;
}

TEST(PacketDecode, NestingBudgetHoldsAtItsBoundary) {
    // The contents map holds one unit, so 1022 more arrays fit and the 1023rd does not.
    EXPECT_EQ(outcome(ping_with_unknown_key_nesting(1000)), ok(pk::Ping{1, 2}));
    EXPECT_EQ(outcome(ping_with_unknown_key_nesting(1022)), ok(pk::Ping{1, 2}));
    EXPECT_EQ(outcome(ping_with_unknown_key_nesting(1023)), err("depth limit exceeded"));
}

TEST(PacketDecode, SkippingTakesAnyWellFormedValue) {
    const Case cases[] = {
        {"ext, bin and bad str skipped",
         "81 a4 \"Ping\" 83 00 05 a1 \"q\" 84 00 d5 01 aa bb 01 c7 02 05 aa bb 02 c4 01 00 03 a2 ff fe 01 07",
         ok(pk::Ping{5, 7})},
        {"reserved inside", "81 a4 \"Ping\" 83 00 05 a1 \"q\" 92 01 c1 01 07", err("wrong msgpack marker Reserved")},
        {"cut inside", "81 a4 \"Ping\" 83 00 05 a1 \"q\" 92 01", err("IO error while reading marker: failed to fill whole buffer")},
    };
    run(cases);
}

}  // namespace
}  // namespace quillomare::core::decode_test

namespace quillomare::core::decode_test {
namespace {

// A chunk decodes into a buffer an earlier chunk left behind: only its own bytes, in every
// form the bytes may come in.
TEST(PacketDecode, AChunkInAKeptBufferHoldsOnlyItsOwnBytes) {
    const Case cases[] = {
        {"bin", "81 ad \"TransferChunk\" 93 01 00 c4 03 61 62 63", ok(pk::TransferChunk{1, 0, {97, 98, 99}})},
        {"str", "81 ad \"TransferChunk\" 93 01 00 a3 \"abc\"", ok(pk::TransferChunk{1, 0, {97, 98, 99}})},
        {"array", "81 ad \"TransferChunk\" 93 01 00 92 61 62", ok(pk::TransferChunk{1, 0, {97, 98}})},
        {"empty", "81 ad \"TransferChunk\" 93 01 00 c4 00", ok(pk::TransferChunk{1, 0, {}})},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> stale(chunk_buffers::chunk_bytes, 0xEE);
        chunk_buffers::give(std::move(stale));
        auto r = decode_packet(test::wire(c.bytes));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(packet_text(*r), c.expected) << c.what;
        EXPECT_GE(r->get_if<pk::TransferChunk>()->data.capacity(), chunk_buffers::chunk_bytes) << c.what;
    }
    while (chunk_buffers::kept() > 0) (void)chunk_buffers::take_kept();  // the probes below see a fresh decoder
}

TEST(PacketDecode, AnnouncedCountsNeverSizeAnAllocationBeyondTheCaps) {
    {
        // The probe sees the one allocation of an owned byte field.
        std::vector<std::uint8_t> chunk;
        ASSERT_TRUE(encode_packet(packet::TransferChunk{1, 2, Bytes(5000, 7)}, chunk));
        test::AllocProbe probe;
        ASSERT_TRUE(decode_packet(chunk));
        EXPECT_EQ(probe.stats().count, 1u);
        EXPECT_EQ(probe.stats().largest, 5000u);
    }
    struct Hostile {
        const char* what;
        std::string bytes;
        std::size_t cap_bytes;  // the largest allocation the decoder may make
    };
    const Hostile cases[] = {
        {"u32 list", "81 a9 \"InputHeld\" 92 07 dd ff ff ff ff 01 02", 262144 * sizeof(std::uint32_t)},
        {"u64 list", "81 b2 \"ClipFilesOfferPart\" 95 01 02 90 dd ff ff ff ff 01", 131072 * sizeof(std::uint64_t)},
        {"text list", "81 a8 \"Features\" 91 dd ff ff ff ff a1 \"a\"", 43690 * sizeof(std::string)},
        {"places", "81 aa \"LayoutSync\" 93 01 c4 10 16x00 dd ff ff ff ff", 21845 * sizeof(LayoutPlace)},
        {"bytes as array", "81 ad \"TransferChunk\" 93 01 00 dd ff ff ff ff 01", 4096},
        {"bin longer than payload", "81 ad \"TransferChunk\" 93 01 00 c6 ff ff ff ff 01", 0},
        {"map of many pairs", "81 a4 \"Ping\" df ff ff ff ff 00 01", 0},
    };
    for (const auto& c : cases) {
        const auto payload = test::wire(c.bytes);
        test::AllocStats stats;
        {
            test::AllocProbe probe;
            auto r = decode_packet(payload);
            stats = probe.stats();
            EXPECT_FALSE(r) << c.what;
        }
        // Only the error text may be allocated beside the capped reservation.
        EXPECT_LE(stats.largest, std::max<std::size_t>(c.cap_bytes, 256)) << c.what;
    }
}

}  // namespace
}  // namespace quillomare::core::decode_test

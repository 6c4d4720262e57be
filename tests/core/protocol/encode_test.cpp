#include "core/protocol/encode.h"

#include <sys/mman.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/protocol/wire_hex.h"

namespace quillomare::core::encode_test {
namespace {

using test::to_hex;
using test::wire;
namespace pk = packet;

const Uuid kU = *parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
constexpr const char* kUHex = "c4 10 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff";

std::string hex_of(const Packet& p) {
    std::vector<std::uint8_t> buf;
    auto r = encode_packet(p, buf);
    if (!r) return "error: " + r.error().to_string();
    return to_hex(buf);
}

std::vector<std::string> strings(std::size_t n) { return std::vector<std::string>(n, "a"); }

struct Case {
    const char* what;
    Packet packet;
    std::string bytes;
};

TEST(PacketEncode, WritesTheCompactFormOfEveryExample) {
    const std::string u = kUHex;
    const Case cases[] = {
        {"unit variant", pk::Goodbye{}, "a7 \"Goodbye\""},
        {"unit variant 11 bytes", pk::ExtendStart{}, "ab \"ExtendStart\""},
        {"ping", pk::Ping{1, 300}, "81 a4 \"Ping\" 92 01 cd 01 2c"},
        {"bye auto", pk::Bye{ByeReason::AutoConnectOff}, "81 a3 \"Bye\" 91 b0 \"auto_connect_off\""},
        {"bye user", pk::Bye{ByeReason::UserDisconnected}, "81 a3 \"Bye\" 91 b1 \"user_disconnected\""},
        {"focus", pk::Focus{5, true}, "81 a5 \"Focus\" 92 05 c3"},
        {"hello control manual",
         pk::Hello{"pc", "linux", "0.1.0", kU, {}, StreamRole::Control, DialIntent::Manual},
         "81 a5 \"Hello\" 97 a2 \"pc\" a5 \"linux\" a5 \"0.1.0\" " + u + " 90 a7 \"control\" a6 \"manual\""},
        {"hello video auto",
         pk::Hello{"pc", "linux", "0.1.0", kU, {"proto:21-21"}, StreamRole::Video, DialIntent::Auto},
         "81 a5 \"Hello\" 97 a2 \"pc\" a5 \"linux\" a5 \"0.1.0\" " + u +
             " 91 ab \"proto:21-21\" a5 \"video\" a4 \"auto\""},
        {"welcome", pk::Welcome{"pc", "linux", "0.1.0", kU, {}, StreamRole::Control},
         "81 a7 \"Welcome\" 96 a2 \"pc\" a5 \"linux\" a5 \"0.1.0\" " + u + " 90 a7 \"control\""},
        {"features empty", pk::Features{}, "81 a8 \"Features\" 91 90"},
        {"mouse move", pk::MouseMove{1, 1.5, -2.0},
         "81 a9 \"MouseMove\" 93 01 cb 3f f8 00 00 00 00 00 00 cb c0 00 00 00 00 00 00 00"},
        {"mouse move extremes", pk::MouseMove{UINT64_MAX, 0.0, 0.0},
         "81 a9 \"MouseMove\" 93 cf 8xff cb 8x00 cb 8x00"},
        {"button other 8", pk::MouseButtonPacket{300, MouseButton::other(8), true, 5},
         "81 ab \"MouseButton\" 94 cd 01 2c 81 a5 \"Other\" 08 c3 05"},
        {"button other 200", pk::MouseButtonPacket{1, MouseButton::other(200), false, 0},
         "81 ab \"MouseButton\" 94 01 81 a5 \"Other\" cc c8 c2 00"},
        {"button left", pk::MouseButtonPacket{5, MouseButton::Left, true, 0},
         "81 ab \"MouseButton\" 94 05 a4 \"Left\" c3 00"},
        {"key down", pk::KeyDown{2, 4, 0x02}, "81 a7 \"KeyDown\" 93 02 04 02"},
        {"key text", pk::KeyText{3, 4, "a"}, "81 a7 \"KeyText\" 93 03 04 a1 \"a\""},
        {"input held", pk::InputHeld{7, {4, 225}}, "81 a9 \"InputHeld\" 92 07 92 04 cc e1"},
        {"input held empty", pk::InputHeld{7, {}}, "81 a9 \"InputHeld\" 92 07 90"},
        {"edge enter", pk::EdgeEnter{9, Edge::Left, 0.25},
         "81 a9 \"EdgeEnter\" 93 09 a4 \"Left\" cb 3f d0 00 00 00 00 00 00"},
        {"edge handoff", pk::EdgeHandoff{1, kU, Edge::Bottom, 1.0},
         "81 ab \"EdgeHandoff\" 94 01 " + u + " a6 \"Bottom\" cb 3f f0 00 00 00 00 00 00"},
        {"desktop changed", pk::DesktopChanged{{1920, 1080}},
         "81 ae \"DesktopChanged\" 91 92 cd 07 80 cd 04 38"},
        {"pointer held none", pk::PointerHeld{12, std::nullopt}, "81 ab \"PointerHeld\" 92 0c c0"},
        {"pointer held by", pk::PointerHeld{12, kU}, "81 ab \"PointerHeld\" 92 0c " + u},
        {"layout sync empty", pk::LayoutSync{3, kU, {}}, "81 aa \"LayoutSync\" 93 03 " + u + " 90"},
        {"layout sync place", pk::LayoutSync{3, kU, {{kU, 0.0, 1.0, 2.0, 0.5}}},
         "81 aa \"LayoutSync\" 93 03 " + u + " 91 95 " + u +
             " cb 8x00 cb 3f f0 6x00 cb 40 00 6x00 cb 3f e0 6x00"},
        {"clipboard text no age", pk::ClipboardText{3, 0x1122334455667788, "hi", std::nullopt},
         "81 ad \"ClipboardText\" 93 03 cf 11 22 33 44 55 66 77 88 a2 68 69"},
        {"clipboard text age", pk::ClipboardText{3, 5, "hi", 1500},
         "81 ad \"ClipboardText\" 94 03 05 a2 68 69 cd 05 dc"},
        {"clipboard text age 0", pk::ClipboardText{3, 5, "hi", 0},
         "81 ad \"ClipboardText\" 94 03 05 a2 68 69 00"},
        {"offer text", pk::TransferOffer{1, transfer_kind::Text{}, 70000, 5, std::nullopt},
         "81 ad \"TransferOffer\" 94 01 a4 \"Text\" ce 00 01 11 70 05"},
        {"offer image 64x32", pk::TransferOffer{1, transfer_kind::ImagePng{64, 32}, 9, 5, 7},
         "81 ad \"TransferOffer\" 95 01 81 a8 \"ImagePng\" 92 40 20 09 05 07"},
        {"offer image 640x480", pk::TransferOffer{1, transfer_kind::ImagePng{640, 480}, 9, 5, {}},
         "81 ad \"TransferOffer\" 94 01 81 a8 \"ImagePng\" 92 cd 02 80 cd 01 e0 09 05"},
        {"offer drag files",
         pk::TransferOffer{2, transfer_kind::DragFiles{{"a.txt"}, {3}, {}}, 3, 0, {}},
         "81 ad \"TransferOffer\" 94 02 81 a9 \"DragFiles\" 93 91 a5 \"a.txt\" 91 03 90 03 00"},
        {"offer pulled files",
         pk::TransferOffer{2, transfer_kind::PulledFiles{12, {}, {}, {"d"}}, 0, 0, {}},
         "81 ad \"TransferOffer\" 94 02 81 ab \"PulledFiles\" 94 0c 90 90 91 a1 \"d\" 00 00"},
        {"chunk", pk::TransferChunk{1, 0, {1, 2, 3}}, "81 ad \"TransferChunk\" 93 01 00 c4 03 01 02 03"},
        {"ack", pk::TransferAck{1, 200}, "81 ab \"TransferAck\" 92 01 cc c8"},
        {"done", pk::TransferDone{1, {}}, "81 ac \"TransferDone\" 92 01 c4 00"},
        {"cancel no by_sender", pk::TransferCancel{7, "drag cancelled", std::nullopt},
         "81 ae \"TransferCancel\" 92 07 ae \"drag cancelled\""},
        {"cancel by_sender false", pk::TransferCancel{7, "drag cancelled", false},
         "81 ae \"TransferCancel\" 93 07 ae \"drag cancelled\" c2"},
        {"file drag start", pk::FileDragStart{4}, "81 ad \"FileDragStart\" 91 04"},
        {"clip files offer", pk::ClipFilesOffer{1, 2, {"a"}, {3}, 4, {}, std::nullopt},
         "81 ae \"ClipFilesOffer\" 96 01 02 91 a1 \"a\" 91 03 04 90"},
        {"clip files offer age", pk::ClipFilesOffer{1, 2, {}, {}, 4, {}, 9},
         "81 ae \"ClipFilesOffer\" 97 01 02 90 90 04 90 09"},
        {"clip files pull", pk::ClipFilesPull{12}, "81 ad \"ClipFilesPull\" 91 0c"},
        {"clip files pull nack", pk::ClipFilesPullNack{12, "x"}, "81 b1 \"ClipFilesPullNack\" 92 0c a1 78"},
        {"extend present", pk::ExtendPresent{true, -1, -1, -1}, "81 ad \"ExtendPresent\" 94 c3 ff ff ff"},
        {"extend phase", pk::ExtendPhase{5}, "81 ab \"ExtendPhase\" 91 05"},
        {"video config", pk::VideoConfig{1, 1920, 1080},
         "81 ab \"VideoConfig\" 93 01 cd 07 80 cd 04 38"},
        {"video frame", pk::VideoFrame{1, 1, 0, 1, 2, {9}},
         "81 aa \"VideoFrame\" 96 01 01 00 01 02 c4 01 09"},
        {"cursor sprite", pk::CursorSprite{1, 1, 0.5f, 0.0f, {1, 2, 3, 4}},
         "81 ac \"CursorSprite\" 95 01 01 ca 3f 00 00 00 ca 00 00 00 00 c4 04 01 02 03 04"},
        {"display catalog codecs", pk::DisplayCatalog{1920, 1080, 1000, 60000, {VideoCodec::H264, VideoCodec::Hevc}},
         "81 ae \"DisplayCatalog\" 95 cd 07 80 cd 04 38 cd 03 e8 cd ea 60 92 01 02"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_of(c.packet), to_hex(wire(c.bytes))) << c.what;
    }
}

TEST(PacketEncode, ListHeadersFollowTheItemCount) {
    std::vector<std::uint8_t> buf;
    struct L {
        std::size_t n;
        std::string header;
    };
    for (const L& l : {L{0, "90"}, L{15, "9f"}, L{16, "dc 00 10"}, L{65535, "dc ff ff"}, L{65536, "dd 00 01 00 00"}}) {
        ASSERT_TRUE(encode_packet(pk::Features{strings(l.n)}, buf));
        const auto prefix = wire("81 a8 \"Features\" 91 " + l.header);
        ASSERT_EQ(buf.size(), prefix.size() + 2 * l.n) << l.n;
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), buf.begin())) << l.n;
        EXPECT_EQ(buf.back(), l.n ? 'a' : 0x90) << l.n;
    }
}

// A writer step with the bytes it must produce: the header, then `payload` bytes of body.
struct WriterCase {
    const char* what;
    std::function<void(msgpack::Writer&)> write;
    std::string header;
    std::size_t payload = 0;
};

TEST(MsgpackWriter, ChoosesTheSmallestFormAtEveryBoundary) {
    using W = msgpack::Writer;
    auto str = [](std::size_t n) { return [n](W& w) { w.write_str(std::string(n, 'x')); }; };
    auto bin = [](std::size_t n) { return [n](W& w) { w.write_bin(Bytes(n, 7)); }; };
    auto u = [](std::uint64_t v) { return [v](W& w) { w.write_uint(v); }; };
    auto i = [](std::int64_t v) { return [v](W& w) { w.write_int(v); }; };
    auto arr = [](std::size_t n) { return [n](W& w) { w.write_array_header(n); }; };
    auto map = [](std::size_t n) { return [n](W& w) { w.write_map_header(n); }; };
    const WriterCase cases[] = {
        {"u 0", u(0), "00"},
        {"u 127", u(127), "7f"},
        {"u 128", u(128), "cc 80"},
        {"u 255", u(255), "cc ff"},
        {"u 256", u(256), "cd 01 00"},
        {"u 65535", u(65535), "cd ff ff"},
        {"u 65536", u(65536), "ce 00 01 00 00"},
        {"u 2^32-1", u(4294967295u), "ce ff ff ff ff"},
        {"u 2^32", u(4294967296u), "cf 00 00 00 01 00 00 00 00"},
        {"u max", u(UINT64_MAX), "cf 8xff"},
        {"i 0", i(0), "00"},
        {"i 200", i(200), "cc c8"},
        {"i -1", i(-1), "ff"},
        {"i -32", i(-32), "e0"},
        {"i -33", i(-33), "d0 df"},
        {"i -128", i(-128), "d0 80"},
        {"i -129", i(-129), "d1 ff 7f"},
        {"i -32768", i(-32768), "d1 80 00"},
        {"i -32769", i(-32769), "d2 ff ff 7f ff"},
        {"i i32 min", i(INT32_MIN), "d2 80 00 00 00"},
        {"i i32 max", i(INT32_MAX), "ce 7f ff ff ff"},
        {"f64 1.5", [](W& w) { w.write_f64(1.5); }, "cb 3f f8 00 00 00 00 00 00"},
        {"f64 0.0", [](W& w) { w.write_f64(0.0); }, "cb 8x00"},
        {"f64 1.0 stays a float", [](W& w) { w.write_f64(1.0); }, "cb 3f f0 6x00"},
        {"f32 0.5", [](W& w) { w.write_f32(0.5f); }, "ca 3f 00 00 00"},
        {"bool", [](W& w) { w.write_bool(false); w.write_bool(true); }, "c2 c3"},
        {"nil", [](W& w) { w.write_nil(); }, "c0"},
        {"str 0", str(0), "a0"},
        {"str 31", str(31), "bf", 31},
        {"str 32", str(32), "d9 20", 32},
        {"str 255", str(255), "d9 ff", 255},
        {"str 256", str(256), "da 01 00", 256},
        {"str 65535", str(65535), "da ff ff", 65535},
        {"str 65536", str(65536), "db 00 01 00 00", 65536},
        {"bin 0", bin(0), "c4 00"},
        {"bin 255", bin(255), "c4 ff", 255},
        {"bin 256", bin(256), "c5 01 00", 256},
        {"bin 65535", bin(65535), "c5 ff ff", 65535},
        {"bin 65536", bin(65536), "c6 00 01 00 00", 65536},
        {"array 15", arr(15), "9f"},
        {"array 16", arr(16), "dc 00 10"},
        {"array 65535", arr(65535), "dc ff ff"},
        {"array 65536", arr(65536), "dd 00 01 00 00"},
        {"map 1", map(1), "81"},
        {"map 16", map(16), "de 00 10"},
        {"map 65536", map(65536), "df 00 01 00 00"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        msgpack::Writer w(out);
        c.write(w);
        ASSERT_TRUE(w.ok()) << c.what;
        const auto header = wire(c.header);
        ASSERT_EQ(out.size(), header.size() + c.payload) << c.what;
        EXPECT_EQ(to_hex({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.size())}), to_hex(header))
            << c.what;
    }
}

// 2^32 bytes of address space that may never be touched: the writer must refuse the
// length before it reads a byte.
class UntouchableRegion {
public:
    static constexpr std::size_t kSize = std::size_t{1} << 32;
    UntouchableRegion() {
        p_ = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~UntouchableRegion() {
        if (p_ != MAP_FAILED) munmap(p_, kSize);
    }
    bool ok() const { return p_ != MAP_FAILED; }
    const char* data() const { return static_cast<const char*>(p_); }

private:
    void* p_;
};

TEST(MsgpackWriter, RefusesLengthsOfTwoToThe32AndStopsWriting) {
    UntouchableRegion region;
    if (!region.ok()) GTEST_SKIP() << "no address space for the test";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(region.data());
    struct G {
        const char* what;
        std::function<void(msgpack::Writer&)> write;
    };
    const G cases[] = {
        {"text", [&](msgpack::Writer& w) { w.write_str(std::string_view(region.data(), UntouchableRegion::kSize)); }},
        {"bin", [&](msgpack::Writer& w) { w.write_bin(std::span(bytes, UntouchableRegion::kSize)); }},
        {"array", [](msgpack::Writer& w) { w.write_array_header(UntouchableRegion::kSize); }},
        {"map", [](msgpack::Writer& w) { w.write_map_header(UntouchableRegion::kSize); }},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{0x81};
        msgpack::Writer w(out);
        c.write(w);
        EXPECT_FALSE(w.ok()) << c.what;
        EXPECT_NE(w.error().find("2^32"), std::string_view::npos) << c.what;
        w.write_uint(1);
        EXPECT_EQ(out.size(), 1u) << c.what;  // nothing appended after the failure
    }
    // One byte less is accepted as far as the header goes (checked without the body).
    std::vector<std::uint8_t> out;
    msgpack::Writer w(out);
    w.write_array_header(UntouchableRegion::kSize - 1);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(to_hex(out), "dd ff ff ff ff");
}

TEST(PacketEncode, RefusesValuesWithoutAWireForm) {
    const Edge no_side = static_cast<Edge>(4);
    std::vector<std::uint8_t> buf;
    for (const Packet& p : {Packet(pk::EdgeEnter{1, no_side, 0.5}), Packet(pk::EdgeHandoff{1, kU, no_side, 0.5})}) {
        auto r = encode_packet(p, buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CoreError::Kind::Encode);
        EXPECT_EQ(r.error().to_string(), "encode error: edge names no side");
    }
    // The reserved slot has no packet: nothing of this system can be encoded there.
    EXPECT_EQ(packet_kind_name(kReservedPacketSlot), "");
    EXPECT_EQ(packet_kind_name(43), "ExtendPresent");
    EXPECT_EQ(Packet(pk::ExtendPresent{}).kind(), PacketKind::ExtendPresent);
    EXPECT_EQ(static_cast<int>(Packet(pk::DisplayCatalog{}).kind()), 50);
}

// A chunk's head followed by its data is the chunk's whole encoding, at every size of the
// data's length field.
TEST(PacketEncode, AChunkHeadAndItsDataAreTheWholeChunk) {
    for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{49'152},
                            std::size_t{65'535}, std::size_t{65'536}}) {
        SCOPED_TRACE(len);
        pk::TransferChunk chunk{0x1234'5678'9aULL, 70'000, Bytes(len)};
        for (std::size_t i = 0; i < len; ++i) chunk.data[i] = static_cast<std::uint8_t>(i);
        std::vector<std::uint8_t> whole;
        ASSERT_TRUE(encode_packet(Packet(chunk), whole));
        std::vector<std::uint8_t> pieces{0xab};  // written after what the buffer held
        msgpack::Writer w(pieces);
        serialize_chunk_head(chunk, w);
        ASSERT_TRUE(w.ok());
        pieces.insert(pieces.end(), chunk.data.begin(), chunk.data.end());
        whole.insert(whole.begin(), 0xab);
        EXPECT_EQ(to_hex(pieces), to_hex(whole));
    }
}

TEST(PacketEncode, AReusedBufferHoldsOnlyTheNewPacket) {
    std::vector<std::uint8_t> buf;
    ASSERT_TRUE(encode_packet(pk::TransferChunk{1, 2, Bytes(5000, 0xee)}, buf));
    const auto capacity = buf.capacity();
    ASSERT_TRUE(encode_packet(pk::Ping{1, 300}, buf));
    EXPECT_EQ(to_hex(buf), to_hex(wire("81 a4 \"Ping\" 92 01 cd 01 2c")));
    EXPECT_EQ(buf.capacity(), capacity);
}

TEST(CoreErrorText, ShowsEachKind) {
    EXPECT_EQ(CoreError::encode("x").to_string(), "encode error: x");
    EXPECT_EQ(CoreError::decode("y").to_string(), "decode error: y");
    EXPECT_EQ(CoreError::config("z").to_string(), "config error: z");
    EXPECT_EQ(CoreError::protocol_violation("w").to_string(), "protocol violation: w");
}

}  // namespace
}  // namespace quillomare::core::encode_test

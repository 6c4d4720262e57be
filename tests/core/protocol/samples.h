#pragma once
// One packet of every variant with values away from the defaults, and helpers that take
// an encoded packet apart into its body elements and build looser forms from them.

#include <vector>

#include "core/protocol/encode.h"
#include "core/protocol/packet.h"
#include "core/protocol/packet_reader.h"
#include "core/protocol/value_readers.h"

namespace quillomare::test {

using namespace quillomare::core;

inline const Uuid kSampleUuid = *parse_uuid("00112233-4455-6677-8899-aabbccddeeff");

// In wire order; every variant once.
inline std::vector<Packet> samples() {
    namespace pk = packet;
    const Uuid u = kSampleUuid;
    return {
        pk::Hello{"desk", "linux", "0.1.0", u, {"proto:21-21", "cap:phase1"}, StreamRole::Video, DialIntent::Recover},
        pk::Welcome{"lap", "macos", "0.1.0", u, {"build:155"}, StreamRole::Video},
        pk::Features{{"pref:hide-stats-overlay"}},
        pk::Ping{7, 1700000000000ull},
        pk::Pong{7, 1700000000000ull},
        pk::Goodbye{},
        pk::Bye{ByeReason::AutoConnectOff},
        pk::MouseMove{9, 1.5, -2.25},
        pk::MouseWarp{10, 1919.5, -0.5},
        pk::MouseButtonPacket{11, MouseButton::other(200), true, 0x22},
        pk::Scroll{12, -15.0, 30.0},
        pk::KeyDown{13, 4, 0x02},
        pk::KeyUp{14, 224, 0x01},
        pk::KeyText{15, 4, "\xc3\xa9"},
        pk::InputHeld{16, {4, 225, 70000}},
        pk::ClipboardText{17, 0x1122334455667788ull, "hi", 1500},
        pk::TransferOffer{18, transfer_kind::PulledFiles{3, {"a/b.txt"}, {12}, {"a"}}, 12, 99, 0},
        pk::TransferAccept{19},
        pk::TransferReject{20, "no paste is waiting for this transfer"},
        pk::TransferChunk{21, 300, {1, 2, 3, 255}},
        pk::TransferAck{22, 300},
        pk::TransferDone{23, Bytes(32, 0xab)},
        pk::TransferCancel{24, "drag cancelled", true},
        pk::FileDragStart{25},
        pk::ClipFilesOffer{26, 4, {"x.png", "d/y"}, {100, 0}, 77, {"d"}, 250},
        pk::ClipFilesOfferPart{27, 4, {"z"}, {5}, {"e"}},
        pk::ClipFilesPull{4},
        pk::ClipFilesPullNack{4, "clipboard changed on the copying machine"},
        pk::EdgeEnter{28, Edge::Right, 0.75},
        pk::EdgeLeave{29, 0.25},
        pk::EdgeHandoff{30, u, Edge::Bottom, 0.5},
        pk::DesktopChanged{{2560, 1440}},
        pk::LayoutSync{31, u, {{u, -1920.0, 0.0, 1920.0, 1080.0}, {Uuid{}, 0.0, 0.0, 2560.0, 1440.0}}},
        pk::InputLockToggle{32},
        pk::Focus{33, true},
        pk::PointerHeld{34, u},
        pk::DiagRequest{35},
        pk::DiagReply{35, "-- recent log --\nline"},
        pk::ExtendStart{},
        pk::ExtendStop{"stopped"},
        pk::ExtendState{true, "x"},
        pk::ExtendPhase{3},
        pk::ExtendPresent{true, 120, -1, 2147483647},
        pk::VideoFrame{36, 1, 2, 3, 1700000000001ull, {0, 0, 0, 1, 0x67}},
        pk::VideoConfig{2, 1920, 1080},
        pk::VideoNack{36},
        pk::VideoStats{60, 1, 2, 16, 33, -1, 1, 250, 250, 2},
        pk::CursorPos{-1.0, 42.5},
        pk::CursorSprite{2, 1, 0.5f, 0.25f, Bytes(8, 0x7f)},
        pk::DisplayCatalog{3840, 2160, 1500, 144000, {VideoCodec::Hevc, VideoCodec::H264}},
    };
}

inline std::vector<std::uint8_t> encoded(const Packet& p) {
    std::vector<std::uint8_t> b;
    (void)encode_packet(p, b);
    return b;
}

// An encoded packet with a body, taken apart: the variant name key and each element.
struct Body {
    std::vector<std::uint8_t> key;
    std::vector<std::vector<std::uint8_t>> elements;
};

inline Body split(const std::vector<std::uint8_t>& enc) {
    Body out;
    PacketReader r(enc);
    std::uint8_t m;
    r.take_marker(m);  // 0x81
    const auto at = [&] { return enc.size() - r.remaining(); };
    std::size_t start = at();
    (void)msgpack::skip_value(r);
    out.key.assign(enc.begin() + static_cast<std::ptrdiff_t>(start), enc.begin() + static_cast<std::ptrdiff_t>(at()));
    r.take_marker(m);
    std::uint32_t n;
    (void)msgpack::read_length(r, m, n);
    for (std::uint32_t i = 0; i < n; ++i) {
        start = at();
        (void)msgpack::skip_value(r);
        out.elements.emplace_back(enc.begin() + static_cast<std::ptrdiff_t>(start),
                                  enc.begin() + static_cast<std::ptrdiff_t>(at()));
    }
    return out;
}

// The packet with its body as an array of the given elements.
inline std::vector<std::uint8_t> as_array(const Body& b, const std::vector<std::vector<std::uint8_t>>& elements) {
    std::vector<std::uint8_t> out{0x81};
    out.insert(out.end(), b.key.begin(), b.key.end());
    msgpack::Writer w(out);
    w.write_array_header(elements.size());
    for (const auto& e : elements) out.insert(out.end(), e.begin(), e.end());
    return out;
}

// The packet with its body as a map of (key bytes, value bytes) pairs.
inline std::vector<std::uint8_t> as_map(const Body& b,
                                        const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>>& pairs) {
    std::vector<std::uint8_t> out{0x81};
    out.insert(out.end(), b.key.begin(), b.key.end());
    msgpack::Writer w(out);
    w.write_map_header(pairs.size());
    for (const auto& [k, v] : pairs) {
        out.insert(out.end(), k.begin(), k.end());
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

inline std::vector<std::uint8_t> str_key(std::string_view s) {
    std::vector<std::uint8_t> out;
    msgpack::Writer(out).write_str(s);
    return out;
}
inline std::vector<std::uint8_t> index_key(std::uint64_t i) {
    std::vector<std::uint8_t> out;
    msgpack::Writer(out).write_uint(i);
    return out;
}

}  // namespace quillomare::test

// qm-wire: inspects the peer wire format.
//   qm-wire                every sample packet: its diagnostic text and its bytes in hex
//   qm-wire decode <hex>   the decoded packet's text, or the decoder's error text
//                          (blanks, colons and a leading 0x are ignored in <hex>)

#include <cstdio>
#include <string>
#include <vector>

#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "core/protocol/format.h"

namespace {

using namespace quillomare::core;

std::vector<Packet> samples() {
    const Uuid u = *parse_uuid("00112233-4455-6677-8899-aabbccddeeff");
    return {
        packet::Hello{"desk", "linux", "0.1.0", u, {"proto:21-21", "build:155"}, StreamRole::Control,
                      DialIntent::Manual},
        packet::Ping{1, 300},
        packet::Goodbye{},
        packet::Bye{ByeReason::AutoConnectOff},
        packet::MouseMove{1, 1.5, -2.0},
        packet::MouseButtonPacket{300, MouseButton::other(8), true, 5},
        packet::KeyDown{2, 4, 0x02},
        packet::InputHeld{7, {4, 225}},
        packet::ClipboardText{3, 5, "hi", 1500},
        packet::TransferOffer{1, transfer_kind::ImagePng{640, 480}, 70000, 5, std::nullopt},
        packet::TransferChunk{1, 0, {1, 2, 3}},
        packet::TransferCancel{7, "drag cancelled", false},
        packet::EdgeEnter{9, Edge::Left, 0.25},
        packet::DesktopChanged{{1920, 1080}},
        packet::LayoutSync{2, u, {{u, 0, 0, 1920, 1080}}},
        packet::PointerHeld{12, std::nullopt},
        packet::ExtendStart{},
        packet::ExtendPresent{true, -1, -1, -1},
        packet::VideoFrame{1, 1, 0, 1, 1700000000000ull, {0, 0, 0, 1}},
        packet::DisplayCatalog{1920, 1080, 1000, 60000, {VideoCodec::Hevc, VideoCodec::H264}},
    };
}

std::string hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
        s += t;
    }
    return s;
}

int print_samples() {
    std::vector<std::uint8_t> buf;
    for (const auto& p : samples()) {
        auto r = encode_packet(p, buf);
        std::printf("%s\n", packet_text(p).c_str());
        if (!r) {
            std::printf("  %s\n", r.error().to_string().c_str());
            continue;
        }
        std::printf("  %s\n", hex(buf).c_str());
    }
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int decode(int argc, char** argv) {
    std::string digits;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        for (std::size_t k = 0; k < a.size(); ++k) {
            if (a[k] == '0' && k + 1 < a.size() && (a[k + 1] == 'x' || a[k + 1] == 'X')) {
                ++k;
                continue;
            }
            if (a[k] == ' ' || a[k] == ':' || a[k] == ',') continue;
            if (hex_digit(a[k]) < 0) {
                std::fprintf(stderr, "not a hex digit: %c\n", a[k]);
                return 2;
            }
            digits += a[k];
        }
    }
    if (digits.size() % 2) {
        std::fprintf(stderr, "odd number of hex digits\n");
        return 2;
    }
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        payload.push_back(static_cast<std::uint8_t>(hex_digit(digits[i]) << 4 | hex_digit(digits[i + 1])));
    auto r = decode_packet(payload);
    if (!r) {
        std::printf("error: %s\n", r.error().to_string().c_str());
        return 1;
    }
    std::printf("%s\n", packet_text(*r).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1) return print_samples();
    if (argc >= 3 && std::string_view(argv[1]) == "decode") return decode(argc, argv);
    std::fprintf(stderr, "usage: %s [decode <hex>]\n", argv[0]);
    return 2;
}

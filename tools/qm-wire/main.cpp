// qm-wire: inspects the peer wire format.
//   qm-wire                every sample packet: its diagnostic text and its bytes in hex
//   qm-wire decode <hex>   the decoded packet's text, or the decoder's error text
//                          (blanks, colons and a leading 0x are ignored in <hex>)
//   qm-wire corpus <dir>   writes the samples and looser forms of them as one file each,
//                          the seed corpus of the decoder's fuzz target

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "core/protocol/format.h"

namespace {

using namespace quillomare::core;

// Both the listing and the corpus walk this list in order, so a packet inserted in the middle
// renumbers the seed files after it.
std::vector<Packet> samples() {
    // The result is dereferenced without a check, so the literal has to stay a well-formed UUID.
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

// Puts a blank before every byte but the first: the bytes 0x05 and 0xc0 give "05 c0", a form that
// decode() takes back. No bytes give an empty string.
std::string hex(const std::vector<std::uint8_t>& b) {
    std::string s;
    // Room for exactly one blank, two digits and the terminating zero.
    char t[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
        s += t;
    }
    return s;
}

// A packet that fails to encode shows the error in place of its bytes; the listing goes on and the
// exit code stays 0.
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

// Gives 0 to 15, or -1 for any other character. decode() relies on the -1 to turn bad input away
// before digits are paired.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Joins all arguments from the third on into one run of digits, so quoted and unquoted bytes work
// alike. Returns 2 when the text isn't usable hex, 1 when the decoder refuses the bytes and 0 on
// success.
int decode(int argc, char** argv) {
    std::string digits;
    for (int i = 2; i < argc; ++i) {
        std::string_view a = argv[i];
        for (std::size_t k = 0; k < a.size(); ++k) {
            // Has to come before the digit test, since the 0 of a prefix is itself a hex digit.
            // The prefix is dropped wherever it stands, so "0x81,0x05" becomes "8105". This step
            // passes the 0 and the loop's own increment passes the x.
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
    // Checked once everything is joined, so a pair may be split between arguments. The pairing
    // below reads two digits at a time and depends on an even count.
    if (digits.size() % 2) {
        std::fprintf(stderr, "odd number of hex digits\n");
        return 2;
    }
    std::vector<std::uint8_t> payload;
    // The shift binds tighter than the or: '8' and '1' give 0x80 | 0x01 = 0x81.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        payload.push_back(static_cast<std::uint8_t>(hex_digit(digits[i]) << 4 | hex_digit(digits[i + 1])));
    auto r = decode_packet(payload);
    if (!r) {
        // The decoder's refusal is a result of the command, so it goes to standard output; faults
        // in the typed hex go to standard error.
        std::printf("error: %s\n", r.error().to_string().c_str());
        return 1;
    }
    std::printf("%s\n", packet_text(*r).c_str());
    return 0;
}

// Looser forms a reader accepts, so that fuzzing starts from every road through it.
const char* const kLooseForms[] = {
    "05", "81 05 c0", "c4 0b 45 78 74 65 6e 64 53 74 61 72 74",
    "81 a4 50 69 6e 67 82 a3 73 65 71 05 01 07",        // map body, name and index keys
    "81 03 c4 02 05 07",                                 // Ping by index, bin body
    "81 a4 50 69 6e 67 83 00 05 a1 7a 91 81 c0 d4 01 00 01 07",  // unknown key with nesting
    "81 ae 44 65 73 6b 74 6f 70 43 68 61 6e 67 65 64 91 82 a1 68 01 a1 77 02",
    "81 ab 4d 6f 75 73 65 42 75 74 74 6f 6e 93 01 81 05 08 c3",
    "81 ad 54 72 61 6e 73 66 65 72 4f 66 66 65 72 94 01 81 01 c4 02 40 20 00 00",
};

// Gathers every item first, then writes them as seed-0, seed-1 and so on, samples before loose
// forms. The directory must already exist, and files of the same name are overwritten.
int write_corpus(const char* dir) {
    std::vector<std::vector<std::uint8_t>> items;
    std::vector<std::uint8_t> buf;
    for (const auto& p : samples()) {
        // A sample that doesn't encode is left out silently, and the later ones move up a number.
        if (encode_packet(p, buf)) items.push_back(buf);
    }
    for (const char* hex_text : kLooseForms) {
        std::vector<std::uint8_t> b;
        // Steps one character over a blank and two over a byte. Nothing is validated here, so
        // table entries must hold only blanks and complete digit pairs; a lone last digit would
        // carry the pointer past the terminator.
        for (const char* c = hex_text; *c;) {
            if (*c == ' ') {
                ++c;
                continue;
            }
            b.push_back(static_cast<std::uint8_t>(hex_digit(c[0]) << 4 | hex_digit(c[1])));
            c += 2;
        }
        items.push_back(b);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::ofstream f(std::string(dir) + "/seed-" + std::to_string(i), std::ios::binary);
        f.write(reinterpret_cast<const char*>(items[i].data()), static_cast<std::streamsize>(items[i].size()));
        // One test covers both a failed open and a failed write, as either leaves the stream in a
        // failed state. Files written before the failure stay.
        if (!f) {
            std::fprintf(stderr, "cannot write into %s\n", dir);
            return 1;
        }
    }
    return 0;
}

}  // namespace

// The argument count is tested before argv[1] is read. decode takes one or more arguments, corpus
// exactly one.
int main(int argc, char** argv) {
    if (argc == 1) return print_samples();
    if (argc >= 3 && std::string_view(argv[1]) == "decode") return decode(argc, argv);
    if (argc == 3 && std::string_view(argv[1]) == "corpus") return write_corpus(argv[2]);
    std::fprintf(stderr, "usage: %s [decode <hex> | corpus <dir>]\n", argv[0]);
    return 2;
}

#pragma once
// Byte strings for protocol tests, written as hex bytes with ASCII runs in double quotes:
// wire("81 a4 \"Ping\" 92 01") gives 81 a4 50 69 6e 67 92 01. "16x00" repeats a byte.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::test {

inline std::vector<std::uint8_t> wire(std::string_view spec) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    auto hexval = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < spec.size()) {
        const char c = spec[i];
        if (c == ' ' || c == ',') {
            ++i;
        } else if (c == '"') {
            const auto end = spec.find('"', i + 1);
            if (end == std::string_view::npos) throw std::invalid_argument("unterminated quote");
            for (auto k = i + 1; k < end; ++k) out.push_back(static_cast<std::uint8_t>(spec[k]));
            i = end + 1;
        } else {
            // either "hh" or "Nxhh"
            std::size_t j = i;
            while (j < spec.size() && spec[j] != ' ' && spec[j] != ',' && spec[j] != '"') ++j;
            const std::string_view tok = spec.substr(i, j - i);
            std::size_t repeat = 1;
            std::string_view byte = tok;
            if (const auto x = tok.find('x'); x != std::string_view::npos) {
                repeat = std::stoul(std::string(tok.substr(0, x)));
                byte = tok.substr(x + 1);
            }
            if (byte.size() != 2 || hexval(byte[0]) < 0 || hexval(byte[1]) < 0)
                throw std::invalid_argument("bad hex token: " + std::string(tok));
            const auto v = static_cast<std::uint8_t>(hexval(byte[0]) << 4 | hexval(byte[1]));
            out.insert(out.end(), repeat, v);
            i = j;
        }
    }
    return out;
}

inline std::string to_hex(const std::vector<std::uint8_t>& b) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) s += ' ';
        s += digits[b[i] >> 4];
        s += digits[b[i] & 15];
    }
    return s;
}

}  // namespace quillomare::test

#include "core/uuid.h"

#include "core/ascii.h"

namespace quillomare::core {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 32 hex digits, with hyphens exactly at the 8-4-4-4-12 positions when hyphenated.
std::optional<Uuid> parse_digits(std::string_view s, bool hyphenated) {
    Uuid u;
    std::size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
            if (s[pos] != '-') return std::nullopt;
            ++pos;
        }
        int hi = hex_value(s[pos]);
        int lo = hex_value(s[pos + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi << 4 | lo);
        pos += 2;
    }
    return u;
}

}  // namespace

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xF]);
    }
    return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_digits(text, false);
        case 36:
            return parse_digits(text, true);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_digits(text.substr(1, 36), true);
        case 45: {
            static constexpr std::string_view prefix = "urn:uuid:";
            if (!ascii_iequals(text.substr(0, prefix.size()), prefix)) return std::nullopt;
            return parse_digits(text.substr(prefix.size()), true);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace quillomare::core

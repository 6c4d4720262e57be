/*
 * Validates, repairs, decodes and encodes UTF-8. validate_utf8 holds the rules on which sequences
 * are legal; utf8_lossy calls it repeatedly to replace the bad ones, and code_points_lossy decodes
 * that repaired text without checking it again. append_utf8 is the way back from code points to
 * bytes.
 */
#include "core/utf8.h"

#include <fmt/format.h>

namespace quillomare::core {

std::string Utf8Error::to_string() const {
    if (error_len == 0) return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", error_len, valid_up_to);
}

std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            // The copy avoids an unaligned read. The mask picks the top bit of each byte, so a
            // non-zero result means a non-ASCII byte somewhere in the eight, whatever the byte
            // order.
            std::uint64_t w;
            __builtin_memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const std::uint8_t first = s[i];
        if (first < 0x80) {
            ++i;
            continue;
        }
        // Errors are reported from the lead byte, however far into the sequence they are found.
        const std::size_t start = i;
        auto bad = [&](std::uint8_t len) { return Utf8Error{start, len}; };
        auto cont = [](std::uint8_t b) { return (b & 0xc0) == 0x80; };
        if (first >= 0xc2 && first <= 0xdf) {
            // Each end check comes before the byte it guards, so length 0 is reported only if the
            // bytes present could still begin a valid character.
            if (i + 1 >= n) return bad(0);
            if (!cont(s[i + 1])) return bad(1);
            i += 2;
        } else if (first >= 0xe0 && first <= 0xef) {
            if (i + 1 >= n) return bad(0);
            const std::uint8_t b = s[i + 1];
            // After 0xe0 a second byte below 0xa0 would be an overlong form, and after 0xed one
            // above 0x9f would encode a surrogate.
            const bool ok = (first == 0xe0 && b >= 0xa0 && b <= 0xbf) ||
                            (first >= 0xe1 && first <= 0xec && cont(b)) ||
                            (first == 0xed && b >= 0x80 && b <= 0x9f) ||
                            (first >= 0xee && cont(b));
            if (!ok) return bad(1);
            if (i + 2 >= n) return bad(0);
            // For E2 82 41 the first two bytes fit and the third does not, giving length 2; the 41
            // is then examined afresh as "A".
            if (!cont(s[i + 2])) return bad(2);
            i += 3;
        } else if (first >= 0xf0 && first <= 0xf4) {
            if (i + 1 >= n) return bad(0);
            const std::uint8_t b = s[i + 1];
            // After 0xf0 the lower bound excludes overlong forms; after 0xf4 the upper bound stops
            // at U+10FFFF.
            const bool ok = (first == 0xf0 && b >= 0x90 && b <= 0xbf) ||
                            (first >= 0xf1 && first <= 0xf3 && cont(b)) ||
                            (first == 0xf4 && b >= 0x80 && b <= 0x8f);
            if (!ok) return bad(1);
            if (i + 2 >= n) return bad(0);
            if (!cont(s[i + 2])) return bad(2);
            if (i + 3 >= n) return bad(0);
            if (!cont(s[i + 3])) return bad(3);
            i += 4;
        } else {
            // Reached by stray continuation bytes, by 0xc0 and 0xc1, which could only start
            // overlong forms, and by 0xf5 upwards.
            return bad(1);
        }
    }
    return std::nullopt;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    while (!bytes.empty()) {
        const auto err = validate_utf8(bytes);
        if (!err) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            break;
        }
        out.append(reinterpret_cast<const char*>(bytes.data()), err->valid_up_to);
        out += "\xef\xbf\xbd";
        // A sequence cut off by the end takes all remaining bytes under one replacement. The skip
        // is at least 1 either way, so the loop always advances.
        const std::size_t skip = err->error_len ? err->error_len : bytes.size() - err->valid_up_to;
        bytes = bytes.subspan(err->valid_up_to + skip);
    }
    return out;
}

std::u32string code_points_lossy(std::string_view s) {
    const std::string valid = utf8_lossy({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b0 = static_cast<std::uint8_t>(valid[i]);
        // Lead bytes can be told apart by size alone, and valid[i + k] stays in range, only
        // because the text is already valid.
        const std::size_t len = b0 < 0x80 ? 1 : b0 < 0xe0 ? 2 : b0 < 0xf0 ? 3 : 4;
        char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
        // E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3f);
        out.push_back(c);
        i += len;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    // The limits are what 7, 11 and 16 payload bits can hold. Surrogates and values above 0x10FFFF
    // are not checked for, so callers must pass real characters, as code_points_lossy yields.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

bool is_white_space(char32_t c) {
    // Zero-width characters such as U+200B are not in this set.
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}  // namespace quillomare::core

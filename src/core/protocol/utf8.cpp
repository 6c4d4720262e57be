#include "core/protocol/utf8.h"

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
        const std::size_t start = i;
        auto bad = [&](std::uint8_t len) { return Utf8Error{start, len}; };
        auto cont = [](std::uint8_t b) { return (b & 0xc0) == 0x80; };
        if (first >= 0xc2 && first <= 0xdf) {
            if (i + 1 >= n) return bad(0);
            if (!cont(s[i + 1])) return bad(1);
            i += 2;
        } else if (first >= 0xe0 && first <= 0xef) {
            if (i + 1 >= n) return bad(0);
            const std::uint8_t b = s[i + 1];
            const bool ok = (first == 0xe0 && b >= 0xa0 && b <= 0xbf) ||
                            (first >= 0xe1 && first <= 0xec && cont(b)) ||
                            (first == 0xed && b >= 0x80 && b <= 0x9f) ||
                            (first >= 0xee && cont(b));
            if (!ok) return bad(1);
            if (i + 2 >= n) return bad(0);
            if (!cont(s[i + 2])) return bad(2);
            i += 3;
        } else if (first >= 0xf0 && first <= 0xf4) {
            if (i + 1 >= n) return bad(0);
            const std::uint8_t b = s[i + 1];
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
        const std::size_t skip = err->error_len ? err->error_len : bytes.size() - err->valid_up_to;
        bytes = bytes.subspan(err->valid_up_to + skip);
    }
    return out;
}

}  // namespace quillomare::core

#pragma once
// UTF-8: validation that reports where and how a text goes wrong, lossy decoding, and the
// character classes that the name cleaners share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillomare::core {

struct Utf8Error {
    std::size_t valid_up_to = 0;  // index of the first byte of the bad sequence
    std::uint8_t error_len = 0;   // 1..3: length of the maximal bad subpart; 0: cut off by the end

    // "invalid utf-8 sequence of {} bytes from index {}" or
    // "incomplete utf-8 byte sequence from index {}".
    std::string to_string() const;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// None when `bytes` is valid UTF-8 (surrogates and overlong forms are invalid).
std::optional<Utf8Error> validate_utf8(std::span<const std::uint8_t> bytes);

// `bytes` as text, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

inline bool is_valid_utf8(std::string_view s) {
    return !validate_utf8({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The characters of `s`, decoded as `utf8_lossy` does.
std::u32string code_points_lossy(std::string_view s);

void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

}  // namespace quillomare::core

#pragma once
// Fields of a signed byte string: each a 64-bit little-endian length and then its bytes, so
// that no two different field lists give the same bytes.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillomare::core {

inline void push_length_prefixed(std::vector<std::uint8_t>& out, std::string_view bytes) {
    std::uint64_t n = bytes.size();
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A number as a field of 8 bytes holding it little-endian.
inline void push_length_prefixed(std::vector<std::uint8_t>& out, std::uint64_t number) {
    char le[8];
    for (int i = 0; i < 8; ++i) le[i] = static_cast<char>(static_cast<std::uint8_t>(number >> (8 * i)));
    push_length_prefixed(out, std::string_view(le, 8));
}

}  // namespace quillomare::core

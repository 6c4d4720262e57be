#pragma once
// Text assembled in caller-owned storage, for code that must not allocate (a fatal-signal
// handler). Every append copies what fits and silently drops the rest.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillomare::platform {

struct FixedText {
    char* data;
    std::size_t capacity;
    std::size_t len = 0;

    std::size_t room() const noexcept { return capacity - len; }
    std::string_view view() const noexcept { return {data, len}; }

    void push(char c) noexcept {
        if (len < capacity) data[len++] = c;
    }
    void append(std::string_view s) noexcept {
        for (char c : s) {
            if (len >= capacity) return;
            data[len++] = c;
        }
    }
    // Lower-case hexadecimal without leading zeros, at least one digit; leading digits win
    // when the room runs out.
    void append_hex(std::uint64_t value) noexcept;
    void append_dec(std::uint64_t value) noexcept;
};

template <std::size_t N>
struct FixedBuffer {
    char storage[N];
    FixedText text{storage, N};
};

}  // namespace quillomare::platform

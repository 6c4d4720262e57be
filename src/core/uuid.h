#pragma once
// A 16-byte UUID, ordered by its bytes (the order of its lower-case text forms).

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::core {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    static constexpr Uuid nil() { return Uuid{}; }
    constexpr bool is_nil() const {
        for (auto b : bytes)
            if (b != 0) return false;
        return true;
    }
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

    // Lower-case hyphenated 8-4-4-4-12 form (36 characters).
    std::string to_string() const;
};

// Accepts 32 hex digits, the hyphenated form, the hyphenated form in braces, or
// "urn:uuid:" followed by the hyphenated form; hex digits in either case; nothing else
// (no surrounding blanks).
std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace quillomare::core

template <>
struct std::hash<quillomare::core::Uuid> {
    std::size_t operator()(const quillomare::core::Uuid& u) const noexcept {
        std::uint64_t h = 1469598103934665603ull;
        for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

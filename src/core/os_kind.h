#pragma once
// The operating system a peer announces with a word in its greeting.

#include <cstdint>
#include <string_view>

namespace quillomare::core {

enum class OsKind : std::uint8_t {
    Macos = 0,
    Windows = 1,
    Linux = 2,
    Other = 3,  // any word we do not know; shown as "unknown"
};

// This build's own kind.
OsKind current_os_kind();

// Exact, case-sensitive comparison of the whole word; anything else is Other.
OsKind parse_os_kind(std::string_view word);

// "macos", "windows", "linux" or "unknown".
std::string_view os_kind_word(OsKind kind);

}  // namespace quillomare::core

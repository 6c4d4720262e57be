#pragma once
// A process id written as text, the way command lines and pid files carry it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillomare::core {

// Digits with an optional leading "+", at most 4294967295; nothing else around them.
std::optional<std::uint32_t> parse_pid(std::string_view text);

}  // namespace quillomare::core

#pragma once
// UTF-8 validity, for text that arrives from files and the environment.

#include <string_view>

namespace quillomare::core {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

}  // namespace quillomare::core

#pragma once
// The browser page, built into the program from page.html beside this file.

#include <cstddef>
#include <string_view>

namespace quillomare::net::web_bridge {

// Kept under this size by the build.
inline constexpr std::size_t page_limit = 65'536;

std::string_view page_html();

}  // namespace quillomare::net::web_bridge

#pragma once
// The browser page, built into the program from page.html beside this file.

#include <cstddef>
#include <string_view>

namespace quillomare::net::web_bridge {

// Kept under this size by the build.
inline constexpr std::size_t page_limit = 65'536;

std::string_view page_html();

// The Content-Security-Policy the page is served under: its own inline script (by hash) and
// styles, pictures and calls to this server only, and no framing by any other page.
std::string_view page_policy();

}  // namespace quillomare::net::web_bridge

#pragma once
// Texts heard by discovery are cleaned before they leave this module, as greeting names are:
// control and bidi characters go, white space collapses, the length is capped.

#include <string>
#include <string_view>

namespace quillomare::net::discovery {

// A heard device name; an empty result becomes "Unknown device".
std::string clean_heard_name(std::string_view name);
// Other heard texts (operating-system word, version): cleaned the same way, may be empty.
std::string clean_heard_text(std::string_view text);

}  // namespace quillomare::net::discovery

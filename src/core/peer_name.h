#pragma once
// Cleaning of a device name that another computer announced, before it reaches logs or
// the UI: no control or bidi-override characters, single spaces, at most 64 characters.

#include <string>
#include <string_view>

namespace quillomare::core {

// Invalid UTF-8 sequences become U+FFFD. An empty result is "Unknown device".
std::string clean_peer_name(std::string_view name);

}  // namespace quillomare::core

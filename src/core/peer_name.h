#pragma once
// Cleaning of a device name that another computer announced, before it reaches logs or
// the UI: no control or bidi-override characters, single spaces, at most 64 characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace quillomare::core {

// Invalid UTF-8 sequences become U+FFFD. An empty result is "Unknown device".
std::string clean_peer_name(std::string_view name);

// Any other text that came from a peer and goes into a log line or a message: control and
// bidi characters become spaces, and a text longer than `max_chars` characters is cut to
// `max_chars - 1` characters followed by "…". Invalid UTF-8 becomes U+FFFD.
std::string clean_peer_text(std::string_view text, std::size_t max_chars);

// The same for a text of several lines (a peer's diagnostics report): line feeds stay.
std::string clean_peer_lines(std::string_view text, std::size_t max_chars);

// A version text that another computer announced (in its greeting or in discovery), cleaned
// like any other peer text and cut to 32 characters.
inline constexpr std::size_t max_peer_version_chars = 32;
inline std::string clean_peer_version(std::string_view version) {
    return clean_peer_text(version, max_peer_version_chars);
}

}  // namespace quillomare::core

#pragma once
// Names and relative paths received from peers and browsers, made safe before anything is
// created on disk. The rules are those of the strictest common file system (no ":" or
// reserved device names), applied the same on every platform, so a name received here
// lands the same way it would on any peer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomare::core::sanitize {

// A single file name: never empty, no separators or control characters, never "." or
// "..", at most 200 bytes of valid UTF-8 (invalid input bytes become U+FFFD).
std::string sanitize_file_name(std::string_view name);

// A "/"-separated relative path as its safe components, or none when the path is refused
// (empty, absolute, a backslash, an empty, "." or ".." component, more than 16 components).
std::optional<std::vector<std::string>> sanitize_rel_path(std::string_view path);

// The text after the last "/", or none when that is empty.
std::optional<std::string> last_path_segment(std::string_view path);

using NameTally = std::vector<std::pair<std::string, std::uint64_t>>;

// Adds `n` to the count of `name`, or appends it; first-seen order is kept.
void add_to_name_tally(NameTally& tally, std::string_view name, std::uint64_t n);

}  // namespace quillomare::core::sanitize

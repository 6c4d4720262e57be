#pragma once
// What this build says about itself to peers and users.

#include <compare>
#include <cstdint>
#include <string_view>

namespace quillomare::core {

// Sent as `version` in the greeting.
inline constexpr std::string_view version_text = "0.1.0";

// "b" followed by the build number; peers learn the number from the "build:" token.
inline constexpr std::string_view build_label = "b155";

// The session protocol version: the first byte of every frame, and both ends of the
// range announced in the "proto:" token.
inline constexpr std::uint8_t protocol_version = 21;

// A release version as major, minor and patch; compared field by field, major first.
struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

namespace version {
// The text before the first "-" or "+", split at "."; of the first three pieces each is
// read (trimmed) as a decimal number, and a missing or unreadable piece counts as 0. Never
// fails: "1.2.3-beta" is 1.2.3, "1.2" is 1.2.0, "v1.2.3" is 0.2.3.
VersionTriple parse_version(std::string_view text);
}  // namespace version

}  // namespace quillomare::core

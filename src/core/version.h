#pragma once
// What this build says about itself to peers and users.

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

}  // namespace quillomare::core

#pragma once
// The free space of the drop folder's volume, measured on the folder or, while it does not
// exist yet, on its nearest existing parent.

#include <cstdint>
#include <filesystem>

#include "net/web_bridge/shared.h"

namespace quillomare::net::web_bridge {

inline constexpr std::uint64_t space_reserve = 1'073'741'824;  // kept free for the system

// `usable` is `free` less the reserve, never below 0.
SpaceInfo space_info(std::uint64_t free, std::uint64_t total);

// All zeros when no ancestor exists or the system cannot say.
SpaceInfo measure_space(const std::filesystem::path& drop_dir);

}  // namespace quillomare::net::web_bridge

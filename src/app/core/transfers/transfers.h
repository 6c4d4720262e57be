#pragma once
// The core's side of transfers.

#include <cstdint>
#include <string>

namespace quillomare::app::core::transfers {

// "{} bytes" below 1 KB, whole KB below 1 MB, else MB with one decimal.
std::string format_size(std::uint64_t bytes);

}  // namespace quillomare::app::core::transfers

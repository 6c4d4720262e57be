#pragma once
// Landing a received tree in the drop folder: each top-level item is moved in under its own
// name, or the next free numbered name ("report (2).txt") when that is taken, even if it
// was taken a moment ago. Nothing there is ever replaced, and a link in the drop folder is
// never followed: it only makes the name taken.

#include "app/transfer/walk.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quillomare::app::transfer::land {

// Moves `items` (top-level items of one received tree) into `drop_folder`; returns where
// each landed. On an error the items already moved stay where they landed.
std::expected<std::vector<std::filesystem::path>, std::string> land_items(const std::vector<LandedItem>& items,
                                                                          const std::filesystem::path& drop_folder);

}  // namespace quillomare::app::transfer::land

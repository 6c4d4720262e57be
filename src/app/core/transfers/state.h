#pragma once
// transfers::State: the core's part of its state for file transfers.

#include <cstdint>
#include <filesystem>

namespace quillomare::app::core::transfers {

struct State {
    // where received files land, once the settings named a usable folder
    std::filesystem::path drop_dir;
    std::uint64_t counter = 0;  // the last transfer id handed out
};

}  // namespace quillomare::app::core::transfers

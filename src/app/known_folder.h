#pragma once
// The user's standard folders, found by the XDG base-directory rules.

#include <filesystem>
#include <optional>

#include "core/env.h"

namespace quillomare::app {

enum class KnownFolder {
    RoamingAppData,  // $XDG_CONFIG_HOME, else ~/.config
    LocalAppData,    // $XDG_DATA_HOME, else ~/.local/share
    Downloads,       // XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads
    Profile,         // $HOME, else the account's home directory
};

// None when the folder cannot be worked out (no home directory at all).
std::optional<std::filesystem::path> known_folder_path(KnownFolder folder,
                                                       const quillomare::core::Environment& env = quillomare::core::process_environment());

std::optional<std::filesystem::path> local_app_data_dir(const quillomare::core::Environment& env = quillomare::core::process_environment());

}  // namespace quillomare::app

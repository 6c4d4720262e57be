#pragma once
// The user's named folders as xdg-user-dirs records them in user-dirs.dirs under the
// config home: lines such as XDG_DESKTOP_DIR="$HOME/Desktop" or an absolute path.

#include "core/env.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace quillomare::core {

// $XDG_CONFIG_HOME when it is absolute, else `home`/.config.
std::filesystem::path config_home(const Environment& env, const std::filesystem::path& home);

// The folder `key` (XDG_DESKTOP_DIR, XDG_DOWNLOAD_DIR, …) names; none when the file or the
// line is missing, or the value is neither "$HOME…" nor absolute.
std::optional<std::filesystem::path> user_dir(const Environment& env, std::string_view key,
                                              const std::filesystem::path& home);

}  // namespace quillomare::core

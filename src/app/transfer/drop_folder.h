#pragma once
// Where received files land: QUILLOMARE_DROP_DIR, else the configured folder, else a
// "Quillomare" folder in the user's Downloads folder.

#include "core/env.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillomare::app::transfer {

// The folder for the setting's text: the environment variable first, then the text
// trimmed (a leading "~/" is the user's profile folder), else the default.
std::filesystem::path resolve_drop_folder(std::string_view setting,
                                          const quillomare::core::Environment& env = quillomare::core::process_environment());

// Creates the folder when missing and checks that it is a folder; the error is its text.
std::expected<void, std::string> ensure_usable(const std::filesystem::path& folder);

}  // namespace quillomare::app::transfer

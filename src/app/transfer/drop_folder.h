#pragma once
// Where received files land: QUILLOMARE_DROP_DIR, else the configured folder, else a
// "Quillomare" folder in the user's Downloads folder.

#include "core/env.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::app::transfer {

// The folder for the setting's text: the environment variable first, then the text
// trimmed (a leading "~/" is the user's profile folder), else the default.
std::filesystem::path resolve_drop_folder(std::string_view setting,
                                          const quillomare::core::Environment& env = quillomare::core::process_environment());

// At start: the staging folder ".partial" an earlier run left (unfinished transfers, files
// kept for a native drop target; nothing reads them after a restart) is renamed out of the
// way at once, so this run stages in a fresh one. Returns what is to be deleted: that folder
// and any such folder an earlier start set aside but did not get to delete.
std::vector<std::filesystem::path> set_aside_staging(const std::filesystem::path& drop_folder);

// Creates the folder when missing and checks that it is a folder; the error is its text.
std::expected<void, std::string> ensure_usable(const std::filesystem::path& folder);

}  // namespace quillomare::app::transfer

#pragma once
// The admin-only rule for whatever runs with the system's rights: the file and its folder
// must be owned by root and writable by nobody else, neither through the group or other
// bits nor through an access-list entry. Doubt refuses: a file that cannot be looked at
// fails the check.

#include <expected>
#include <filesystem>
#include <string>

namespace quillomare::platform::uia_install {

// Checks `path` (links resolved) and then its folder. The refusal names who can write and
// points at `admin_location`, where the service belongs.
std::expected<void, std::string> check_admin_only(const std::filesystem::path& path,
                                                  const std::filesystem::path& admin_location);

// Makes `folder` root's, mode 0755, and takes group and other write away from everything
// beneath it (links are not followed).
std::expected<void, std::string> lock_down_dir(const std::filesystem::path& folder);

}  // namespace quillomare::platform::uia_install

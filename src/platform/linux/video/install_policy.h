#pragma once
// The file policy of the driver installation and of the uninstaller's clean-up, which run
// as root: tools run as children and waited for, a folder made root's and closed to others'
// writes, whatever blocks a path removed without ever following a link (also not while
// walking a tree, where a folder swapped for a link would lead the walk elsewhere), a file
// replaced, and one-line descriptions and removal reports for error texts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::linux::video::install_policy {

inline constexpr std::string_view log_target = "quillomare_platform::video::vdd_install";

struct RunOutput {
    std::string text;  // standard output followed by standard error
    bool success = false;
};

// Runs the program with the arguments and waits for it (at most 10 minutes).
RunOutput run_hidden(const std::string& program, const std::vector<std::string>& args);

// Creates the folder and its missing parents and makes it root's, 0755; then every child
// (links left alone), with a warning when one cannot be retagged. A link where the folder
// belongs is refused.
std::expected<void, std::string> harden_directory(const std::filesystem::path& folder);

// Clears the immutable and append-only flags of the path and everything beneath it;
// failures are ignored.
void clear_attributes(const std::filesystem::path& path);

// Removes what sits at the path: a link as a link (its target untouched), a folder with
// everything beneath it, a file; with the flags cleared and the ownership taken back when a
// first try fails. `label` names the step in the error.
std::expected<void, std::string> force_remove(const std::filesystem::path& path, std::string_view label);

// Removes what sits at the destination and copies the source there (a new file, 0644).
std::expected<void, std::string> replace_file(const std::filesystem::path& source,
                                              const std::filesystem::path& destination, std::string_view label);

// "absent", or "{a link|a directory|a file}, attributes 0x{mode}, {size} bytes, acl [{owner}:{group} {mode}]".
std::string describe_path(const std::filesystem::path& path);

// "{path}: not present", "{path}: removed" or "{path}: REMOVE FAILED — {error}".
std::string remove_file_line(const std::filesystem::path& path);

}  // namespace quillomare::platform::linux::video::install_policy

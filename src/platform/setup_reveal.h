#pragma once
// Showing a file or folder in the desktop's file manager. A folder opens through xdg-open;
// a file (or a path that is gone) is shown selected in its folder by the file manager's
// org.freedesktop.FileManager1 service, and without one its folder opens through xdg-open.
// Every program runs with an argument vector and is reaped; failures are logged only.

#include <filesystem>
#include <string>
#include <vector>

namespace quillomare::platform::setup {

// Blocks for a bus round trip at most (a few seconds when the file manager hangs): call it
// off the core's task.
void reveal_in_explorer(const std::filesystem::path& path);

// Starts xdg-open with these arguments without waiting for it.
void open_in_explorer(const std::vector<std::string>& arguments);

// "file://" and the absolute path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace quillomare::platform::setup

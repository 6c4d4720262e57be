#pragma once
// Installing an update: fetch the manifest again, refuse anything not newer or not signed
// by a built-in key, download and check the archive, extract the new executable (refusing
// members outside the archive's folder and links), and swap it in: the old file hard-linked
// aside as "<name>.old-<pid>", the new one renamed over the path, so the path never lacks
// a whole program. Then the new executable is started with --relaunched-for-update.
// One installation runs at a time in a process (they would share the staging folder).

#include "app/core/base/events.h"
#include "app/core/base/sources.h"
#include "net/cloud_config.h"

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::core::updates {

inline constexpr std::string_view new_executable_name = "quillomare";
inline constexpr std::string_view install_running_text = "an update is already being installed";

struct InstallJob {
    net::cloud::CloudConfig cloud;
    events::Sender events;
    // Present for an automatic installation only: read once, after the extraction.
    IdleFlag idle;
    // The running executable; the platform's answer when empty.
    std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
    // The folder the staging folder goes in; the local application data's "Quillomare"
    // when none.
    std::optional<std::filesystem::path> cache_dir;
    // Starts the new executable; by default [exe, "--relaunched-for-update"] in a session
    // of its own, not waited for.
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> relaunch;
    pid_t pid = 0;  // 0: this process's
};

// The running executable for an update: /proc/self/exe, refused when it was removed.
std::expected<std::filesystem::path, std::string> current_exe_for_update();

// "<file name>.old-<pid>" beside the executable.
std::filesystem::path aside_path(const std::filesystem::path& exe, pid_t pid);

// What an archive listing says of its members: none when every member is a plain file or
// folder inside the archive's folder, else why not.
std::optional<std::string> refuse_members(std::string_view names, std::string_view verbose);

// The task body: progress events, then exactly one UpdateFinished.
void install_update(InstallJob job);

}  // namespace quillomare::app::core::updates

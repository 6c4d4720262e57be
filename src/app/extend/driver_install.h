#pragma once
// What the host pipeline does when the video host's start failed because the virtual
// display driver is missing or never brought its monitor up: fetch the pinned driver
// package into the user's cache (kept when its digest matches), ask for consent, run this
// program's own install verb elevated, and start once more. A repair of the driver's
// settings is asked for once per process run. The pieces that reach outside (the download,
// the elevation, the settings file, the packaged build) are handed in.

#include "core/env.h"
#include "net/cloud_config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::extend::driver_install {

inline constexpr std::string_view log_target = "quillomare_app::extend::host";

struct Package {
    std::string version;
    std::string sha256;  // empty: this build pins none
    std::string api_url;
    std::string direct_url;
};

// How the elevated install run went.
struct ElevatedRun {
    enum class Kind : std::uint8_t { Exited, NoBinary, Declined, Failed, NoProcess, TimedOut };
    Kind kind = Kind::Exited;
    int exit_code = 0;
    std::string error;  // NoBinary, Failed
};

struct Services {
    Package package;
    std::filesystem::path cache_folder;  // where the archive is kept
    // Fetches the URL into the file (asking for the content type when one is given).
    std::function<std::expected<void, std::string>(std::string_view url, const std::filesystem::path& target,
                                                   std::optional<std::string_view> accept)>
        download;
    // Runs `--install-vdd <archive>` elevated and waits for it (at most 600 s).
    std::function<ElevatedRun(const std::filesystem::path& archive)> elevate;
    // The driver's settings file; none when it cannot be read.
    std::function<std::optional<std::string>()> read_settings;
    bool packaged = false;
    std::function<bool()> store_switch_thrown;
};

struct Hooks {
    std::function<void(std::uint8_t phase)> report_phase;
    // The host task has let go: nothing is to start any more.
    std::function<bool()> session_over;
};

enum class Next : std::uint8_t { StartAgain, Fail, Over };
struct Outcome {
    Next next = Next::Fail;
    std::string text;  // Fail: the session's error
};

// The one mark per process run that a settings repair was asked for.
std::atomic<bool>& repair_attempted();

// After a start that failed with `error`: installs or repairs when the error asks for it.
Outcome after_failed_start(const std::string& error, const Services& services, const Hooks& hooks,
                           std::atomic<bool>& repair_mark = repair_attempted());

// The archive's place in the cache: "VirtualDisplayDriver-{version}.zip".
std::filesystem::path cached_archive(const Services& services);

// "…/install.log" trimmed, every leading "error: " stripped; or "exit {}, and {} says nothing".
std::string install_failure_text(int exit_code, const std::filesystem::path& log);

// This computer's services: downloads through curl, the install verb run directly when
// this process is root (there is no elevation prompt here), the simulated driver's
// settings file, the cache in $XDG_CACHE_HOME/Quillomare/quillomare-vdd.
Services system_services(const ::quillomare::core::Environment& env = ::quillomare::core::process_environment());
// The same, with the downloads made through `cloud` (a test hands curl its certificate).
Services system_services(const ::quillomare::core::Environment& env, const net::cloud::CloudConfig& cloud);

}  // namespace quillomare::app::extend::driver_install

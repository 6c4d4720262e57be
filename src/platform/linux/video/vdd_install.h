#pragma once
// The elevated installation of the virtual display driver (`--install-vdd <zip>`): the
// archive is staged in the protected data folder, checked against the pinned SHA-256,
// unpacked with bsdtar (the archive is a zip), the driver's own settings file put in place,
// the driver's device node created when there is none and the driver bound to it; a
// one-line result goes to install.log beside the archive. The device node and the driver
// exist only in the simulated driver's state folder here: Linux has no such driver, and
// without the simulated one the verb refuses and touches nothing.

#include "core/env.h"
#include "platform/sim/vdd.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace quillomare::platform::linux::video::vdd_install {

inline constexpr std::string_view log_target = "quillomare_platform::video::vdd_install";

// The pinned release of the driver (build settings).
struct Package {
    std::string version;
    std::string sha256;      // 64 lower-case hexadecimal digits; empty: this build pins none
    std::string api_url;     // the release's asset address (asked for application/octet-stream)
    std::string direct_url;  // its direct download address
};
Package pinned_package();

inline constexpr std::string_view no_package_pinned = "this build pins no virtual display driver package";
inline constexpr std::string_view no_driver_on_linux =
    "there is no virtual display driver to install on Linux: Extend uses a spare output of the X server";
inline constexpr std::string_view package_files[] = {"MttVDD.inf", "MttVDD.dll", "mttvdd.cat", "vdd_settings.xml"};

// "VirtualDisplayDriver-{version}.zip": the name of the archive the program fetches.
std::string archive_name(const Package& package);

// The file's SHA-256 as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> file_sha256(const std::filesystem::path& path);

struct InstallContext {
    std::filesystem::path archive;
    Package package;
    std::filesystem::path program_data;     // the protected data folder
    std::filesystem::path settings_folder;  // where the driver reads vdd_settings.xml
    sim::VddDriver* driver = nullptr;       // the device node and the driver
    std::function<bool()> elevated;         // running as root when empty
};

// The installation's steps; the first failure ends it. install.log is written either way.
std::expected<void, std::string> install_vdd(const InstallContext& context);

// The verb: the simulated driver's folders when QUILLOMARE_VDD_SIM names one, else the
// refusal (written to install.log too).
std::expected<void, std::string> run_verb(const std::filesystem::path& archive,
                                          const core::Environment& env = core::process_environment());

// The uninstaller's lines for the virtual display, each step done whatever the others gave:
// the driver's device nodes, its package in the driver store, the driver's settings folder
// (none: no line). Without the simulated driver there are no nodes and no package.
std::vector<std::string> purge_lines(sim::VddDriver* driver, const std::optional<std::filesystem::path>& settings_folder);

// The published name of the driver's package in a driver-store listing: the name of the
// block whose original name is mttvdd.inf (any case); none when no block before it named one.
std::optional<std::string> published_name(std::string_view listing);

// Writes the one line beside the archive, never through a link or into a file that was there.
void write_install_log(const std::filesystem::path& archive, const std::string& line);

}  // namespace quillomare::platform::linux::video::vdd_install

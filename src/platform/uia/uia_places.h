#pragma once
// Where the administrator-prompt helper keeps its files. The helper folder holds the staged
// executable, the per-run secret and the helper's socket; the data folder holds the helper
// log, the stop marker and the crash marker of helper processes. Both are admin-only.

#include <filesystem>
#include <string_view>

namespace quillomare::platform::uia {

inline constexpr std::string_view service_name = "quillomare-uia";
inline constexpr std::string_view service_display_name = "Quillomare UIAccess Helper";
inline constexpr std::string_view service_description =
    "Lets a computer you control this PC from click Windows administrator prompts (Quillomare, ADR-095).";
inline constexpr std::string_view service_argument = "--uia-service";

// The text every helper verb ends with on this platform.
inline constexpr std::string_view not_on_this_platform = "the administrator-prompt helper does not exist on Linux";

struct HelperPlaces {
    std::filesystem::path helper_dir;
    std::filesystem::path data_dir;

    std::filesystem::path secret() const { return helper_dir / "helper.secret"; }
    std::filesystem::path secret_tmp() const { return helper_dir / "helper.secret.tmp"; }
    std::filesystem::path socket() const { return helper_dir / "quillomare-uia.sock"; }
    std::filesystem::path staged_exe() const { return helper_dir / "quillomare"; }
    std::filesystem::path staged_new() const { return helper_dir / "quillomare.new"; }
    std::filesystem::path log() const { return data_dir / "uia-helper.log"; }
    std::filesystem::path old_log() const { return data_dir / "uia-helper.log.old"; }
    std::filesystem::path stop_marker() const { return data_dir / "uia-helper.stop"; }
    std::filesystem::path crash_marker() const { return data_dir / "uia-helper-last-crash.txt"; }
};

// The set-aside name of the staged executable during a swap ("quillomare.old-<pid>").
inline constexpr std::string_view aside_prefix = "quillomare.old-";

// This computer's places: /opt/quillomare and /var/lib/quillomare, which nothing on Linux
// creates (no service installs the helper here).
HelperPlaces system_places();

}  // namespace quillomare::platform::uia

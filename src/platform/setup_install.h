#pragma once
// Self-install on first start. A copy started from anywhere else (a download folder)
// copies itself to <data home>/Programs/Quillomare/quillomare, writes the menu entry
// <data home>/applications/quillomare.desktop, starts the installed copy and ends; the
// installed copy (and any relaunch of it) runs in place. It runs before logging exists,
// so a failure is one line on standard error and the copy then runs where it is.

#include "core/env.h"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomare::platform::setup {

// QUILLOMARE_NO_INSTALL present (any value, empty included) or an argument exactly
// "--no-install": no self-install and no change to the login item.
bool install_disabled(std::span<const std::string> args, const core::Environment& env);
// The same for this process, from its own command line and environment.
bool install_disabled();

// <data home> is XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::optional<std::filesystem::path> data_home(const core::Environment& env);
// <data home>/Programs/Quillomare/quillomare; none when neither variable is set.
std::optional<std::filesystem::path> installed_exe_path(const core::Environment& env);
// <data home>/applications/quillomare.desktop.
std::optional<std::filesystem::path> menu_entry_path(const core::Environment& env);
// <desktop folder>/quillomare.desktop, the desktop folder as user-dirs.dirs names it (else
// ~/Desktop); none when that folder does not exist or is the home folder itself.
std::optional<std::filesystem::path> desktop_shortcut_path(const core::Environment& env);
// Whether two paths name the same place once links are resolved (Linux names are
// case-sensitive: no case folding).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The running executable's path.
std::expected<std::filesystem::path, std::string> current_exe();

// The set-aside name of an executable replaced while it may still run: "<file>.old-<pid>".
std::filesystem::path aside_path(const std::filesystem::path& exe, pid_t pid);

enum class InstallOutcome { HandedOver, InPlace };

// What the self-install needs of the world, replaceable in tests.
struct InstallSeams {
    std::function<std::expected<std::filesystem::path, std::string>()> current_exe;
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Starts the installed copy without arguments and without waiting; the error's text.
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> launch;
    std::function<void(const std::string& line)> print_error;
    pid_t pid = 0;
    // Two copies started at once install one after the other.
    std::chrono::seconds install_lock_wait{60};

    static InstallSeams real();
};

inline constexpr std::string_view already_running_text =
    "Quillomare is already running. Quit it from the menu bar or tray, then open this copy again to install it.";

// Runs the self-install; `config_dir` holds the single-instance lock of a running copy.
InstallOutcome ensure_installed(std::span<const std::string> args, const core::Environment& env,
                                const std::filesystem::path& config_dir, const InstallSeams& seams = InstallSeams::real());

}  // namespace quillomare::platform::setup

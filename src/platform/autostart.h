#pragma once
// The login item: the XDG autostart entry <config home>/autostart/quillomare.desktop that
// starts the installed copy with --autostart. Only the installed copy registers itself;
// turning it off removes the entry from any copy. Failures are logged, never returned.

#include "core/env.h"

#include <filesystem>
#include <optional>

namespace quillomare::platform::autostart {

// <config home>/autostart/quillomare.desktop: XDG_CONFIG_HOME when absolute, else $HOME/.config.
std::optional<std::filesystem::path> entry_path(const core::Environment& env);

// Makes the login item match `on`, for the program at `running` (this process's own
// executable by default). Nothing happens when the install switch is set.
void set_enabled(bool on);
void set_enabled(bool on, bool install_disabled, const core::Environment& env, const std::filesystem::path& running);

}  // namespace quillomare::platform::autostart

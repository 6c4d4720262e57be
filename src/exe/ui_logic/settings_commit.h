#pragma once
// The settings record the window sends when a setting changes: the committed name and
// folder, the theme, the window's switches, `cloud` as it was at start, and defaults for
// everything the window has no control for (the core keeps its stored values for those).

#include "core/config.h"

#include <string>

namespace quillomare::exe::ui_logic {

struct SettingsFields {
    std::string device_name;  // the committed copy, not the field being edited
    std::string drop_folder;  // likewise
    int theme_index = 0;
    bool auto_discover = true;
    bool auto_connect = false;
    bool clipboard_sync = true;
    bool hide_remote_cursor = true;
    bool keep_awake = true;
    bool close_to_tray = true;
    bool launch_at_login = true;
    bool auto_update = true;
    bool switch_hotkeys = true;
    bool share_keyboard = false;
    bool extend_stats_overlay = true;
};

// Index 1 light, 2 dark, anything else system.
core::Theme theme_for_index(int index);

core::Config settings_config(const SettingsFields& fields, bool startup_cloud);

}  // namespace quillomare::exe::ui_logic

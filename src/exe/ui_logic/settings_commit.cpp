/*
 * Converts the window's settings fields into a complete core::Config, starting from fixed defaults
 * and overwriting what the window controls.
 */
#include "exe/ui_logic/settings_commit.h"

#include "core/env.h"

namespace quillomare::exe::ui_logic {

core::Theme theme_for_index(int index) {
    switch (index) {
    case 1: return core::Theme::Light;
    case 2: return core::Theme::Dark;
    default: return core::Theme::System;
    }
}

core::Config settings_config(const SettingsFields& f, bool startup_cloud) {
    // Defaults that do not depend on this process's environment.
    core::Config c = core::default_config(core::FixedEnvironment{});
    // A field added to SettingsFields needs its own copy line here; without one the record carries
    // the default whatever the user chose.
    c.device_name = f.device_name;
    c.drop_folder = f.drop_folder;
    c.theme = theme_for_index(f.theme_index);
    c.auto_discover = f.auto_discover;
    c.auto_connect = f.auto_connect;
    c.clipboard_sync = f.clipboard_sync;
    c.hide_remote_cursor = f.hide_remote_cursor;
    c.keep_awake = f.keep_awake;
    c.close_to_tray = f.close_to_tray;
    c.launch_at_login = f.launch_at_login;
    c.auto_update = f.auto_update;
    c.switch_hotkeys = f.switch_hotkeys;
    c.share_keyboard = f.share_keyboard;
    c.extend_stats_overlay = f.extend_stats_overlay;
    // Comes from the argument, not from the fields, so changing another setting does not alter it.
    c.cloud = startup_cloud;
    return c;
}

}  // namespace quillomare::exe::ui_logic

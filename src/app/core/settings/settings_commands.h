#pragma once
// The settings commands: the whole Config from the settings page, one peer's device
// settings, the web bridge switch and the input lock. The core keeps the authoritative
// Config; the window edits only some of its keys.

#include "core/config.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::settings_commands {

namespace qc = quillomare::core;

// What an UpdateConfig changes, compared before anything is replaced.
struct ConfigChanges {
    bool auto_connect_turned_off = false;
    bool name_changed = false;
    bool launch_at_login = false;
    bool switch_hotkeys = false;
    bool share_keyboard = false;
    bool extend_stats_overlay = false;
    bool drop_folder = false;
    friend bool operator==(const ConfigChanges&, const ConfigChanges&) = default;
};

ConfigChanges compare(const qc::Config& old_config, const qc::Config& new_config);

// Puts the core's own values of the keys the window does not edit into `incoming`: the
// per-device settings, the arrangement, the dismissed notices, the web bridge switch and
// port, the incoming-connections restriction, the diagnostics port and the extended
// display's receiver keys. A settings save thus never wipes what other commands stored.
void carry_over(const qc::Config& old_config, qc::Config& incoming);

asio::awaitable<void> update_config(CoreState& state, qc::Config incoming);
asio::awaitable<void> set_device_settings(CoreState& state, qc::Uuid peer, qc::DeviceSettings settings);
asio::awaitable<void> set_web_bridge(CoreState& state, bool on);
asio::awaitable<void> set_input_lock(CoreState& state, bool on);

}  // namespace quillomare::app::core::settings_commands

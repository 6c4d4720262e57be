#include "app/core/settings_commands.h"

namespace quillomare::app::core::settings_commands {

ConfigChanges compare(const qc::Config& o, const qc::Config& n) {
    ConfigChanges c;
    c.auto_connect_turned_off = o.auto_connect && !n.auto_connect;
    c.name_changed = o.device_name != n.device_name;
    c.launch_at_login = o.launch_at_login != n.launch_at_login;
    c.switch_hotkeys = o.switch_hotkeys != n.switch_hotkeys;
    c.share_keyboard = o.share_keyboard != n.share_keyboard;
    c.extend_stats_overlay = o.extend_stats_overlay != n.extend_stats_overlay;
    c.drop_folder = o.drop_folder != n.drop_folder;
    return c;
}

void carry_over(const qc::Config& o, qc::Config& n) {
    n.devices = o.devices;
    n.layout = o.layout;
    n.seen_notifications = o.seen_notifications;
    n.web_bridge = o.web_bridge;
    n.web_bridge_port = o.web_bridge_port;
    n.restrict_incoming_to_lan = o.restrict_incoming_to_lan;
    n.diag_port = o.diag_port;
    n.extend_receiver = o.extend_receiver;
    n.extend_serial = o.extend_serial;
}

}  // namespace quillomare::app::core::settings_commands

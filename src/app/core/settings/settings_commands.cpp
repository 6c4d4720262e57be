#include "app/core/settings/settings_commands.h"

#include "app/core/settings/bridge.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/hotkeys.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/transfer/drop_folder.h"
#include "core/log.h"

#include <fmt/format.h>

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

// ------------------------------------------------------------------ on the core task

namespace {

constexpr std::string_view target = "quillomare_app::core::command";
qc::log::Logger log() { return qc::log::get(target); }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    lifecycle::UiMessage msg{lifecycle::ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

// Writes config.toml; false (after the hint) when it could not.
asio::awaitable<bool> save(CoreState& s) {
    if (auto saved = s.services->save_config(s.settings); !saved) {
        co_await hint(s, fmt::format("failed to save settings: {}", saved.error()));
        co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> update_config(CoreState& s, qc::Config incoming) {
    const ConfigChanges changed = compare(s.settings, incoming);
    carry_over(s.settings, incoming);
    bool folder_refused = false;

    if (changed.drop_folder) {
        const auto folder = transfer::resolve_drop_folder(incoming.drop_folder, *s.env);
        if (auto usable = transfer::ensure_usable(folder); !usable) {
            co_await hint(s, fmt::format("can't use \"{}\" as the received-files folder ({}) — keeping the current one",
                                         incoming.drop_folder, usable.error()));
            incoming.drop_folder = s.settings.drop_folder;
            folder_refused = true;
        } else {
            s.transfers.drop_dir = folder;
            s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::SetDropFolder{folder.string()}});
            co_await bridge::stop_bridge(s);  // started again below, on the new folder
            s.bridge.bridge_ip.reset();
            log()->info("drop folder changed dir={}", folder.string());
        }
    }

    s.settings = std::move(incoming);

    if (changed.auto_connect_turned_off)
        std::erase_if(s.devices.lost_unexpectedly, [&](const qc::Uuid& peer) { return !s.pairing.sessions.contains(peer); });
    if (auto& capture = s.input.platform.capture) capture->set_hide_remote_cursor(s.settings.hide_remote_cursor);
    if (changed.extend_stats_overlay)
        s.token_slot.set(support::capability_tokens(!s.settings.extend_stats_overlay, *s.env));
    if (changed.launch_at_login) s.services->set_autostart(s.settings.launch_at_login);
    if (changed.switch_hotkeys) hotkeys::arm_hotkeys(s);
    if (changed.share_keyboard) control::sync_keyboard_follow(s);

    const bool saved = co_await save(s);
    if (saved) log()->info("settings saved");
    // The window still shows the refused folder: it gets the settings in force back, so
    // later saves do not send the refused folder (and its hint) again.
    if (folder_refused) {
        lifecycle::UiMessage msg{lifecycle::ui::Config{std::make_shared<const qc::Config>(s.settings)}};
        co_await lifecycle::send_ui(s, std::move(msg));
    }

    if (changed.name_changed) {
        s.name_slot.set(s.settings.device_name);
        if (s.devices.discovery) {
            lifecycle::stop_discovery(s);
            co_await lifecycle::start_discovery(s);
        }
    }
    const auto lan = s.services->outbound_ip();
    co_await bridge::restart_web_bridge(s, lan);
}

asio::awaitable<void> set_device_settings(CoreState& s, qc::Uuid peer, qc::DeviceSettings settings) {
    s.settings.devices[peer.to_string()] = settings;
    const bool saved = co_await save(s);
    if (saved) {
        log()->info("device settings saved uuid={} settings={{edge: {}, align: {}, pointer_gain: {}, pointer_accel: {}, "
                    "scroll_speed: {}, scroll_natural: {}, translate_modifiers: {}}}",
                    peer.to_string(), static_cast<int>(settings.edge), settings.align, settings.pointer_gain,
                    settings.pointer_accel, settings.scroll_speed, settings.scroll_natural,
                    settings.translate_modifiers);
    }
    co_await lifecycle::push_devices(s);
}

asio::awaitable<void> set_web_bridge(CoreState& s, bool on) {
    s.settings.web_bridge = on;
    const bool saved = co_await save(s);
    (void)saved;  // the hint told the user
    const auto lan = s.services->outbound_ip();
    co_await bridge::restart_web_bridge(s, lan);
    if (on && !bridge::running(s) && !lan)
        co_await hint(s,
                      "the web bridge is waiting for a network connection — it starts as soon as this machine has a "
                      "LAN address");
}

asio::awaitable<void> set_input_lock(CoreState& s, bool on) { co_await hotkeys::set_input_lock(s, on); }

}  // namespace quillomare::app::core::settings_commands

#include "exe/ui_wiring.h"

#include "core/log.h"
#include "core/version.h"
#include "exe/ui/main_window_model.h"
#include "exe/ui_cell.h"

#include <fmt/format.h>

namespace quillomare::exe::ui_wiring {

namespace {
QString text(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void apply_config(ui::MainWindowModel& w, const core::Config& c, ui_cell::UiCells& cells) {
    w.transfers()->reset({});
    w.set_device_name(text(c.device_name));
    w.set_device_name_edit(text(c.device_name));
    w.set_theme_index(static_cast<int>(c.theme));
    w.set_auto_discover(c.auto_discover);
    w.set_auto_connect(c.auto_connect);
    w.set_clipboard_sync(c.clipboard_sync);
    w.set_hide_remote_cursor(c.hide_remote_cursor);
    w.set_keep_awake(c.keep_awake);
    w.set_close_to_tray(c.close_to_tray);
    w.set_launch_at_login(c.launch_at_login);
    w.set_auto_update(c.auto_update);
    w.set_switch_hotkeys(c.switch_hotkeys);
    w.set_share_keyboard(c.share_keyboard);
    w.set_extend_stats_overlay(c.extend_stats_overlay);
    w.set_drop_folder(text(c.drop_folder));
    w.set_drop_folder_edit(text(c.drop_folder));
    w.set_app_version(text(fmt::format("{} ({})", core::version_text, core::build_label)));
    if (!cells.this_fingerprint.empty()) w.set_own_fingerprint(text(cells.this_fingerprint));
    cells.stored_layout = c.layout;
}

void on_close_requested(ui_cell::UiCells& cells) {
    core::log::get("quillomare::ui_wiring")->debug("main window close requested");
    auto* host = cells.main_window();
    if (host && host->model().settings_open()) host->model().commit_settings();
    if (!host || !host->model().close_to_tray()) {
        if (host) host->window().hide();
        on_quit(cells);
        return;
    }
    host->window().hide();
    cells.timers().single_shot(ui_cell::release_delay, &cells, [&cells] { cells.release_idle_main_window(); });
}

void on_quit(ui_cell::UiCells& cells) { cells.request_quit(); }

}  // namespace quillomare::exe::ui_wiring

#include "exe/ui_wiring.h"

#include "core/log.h"
#include "core/uuid.h"
#include "core/version.h"
#include "exe/ui_logic/device_texts.h"
#include "exe/ui_logic/settings_commit.h"
#include "exe/ui_logic/snapping.h"
#include "exe/ui_logic/ui_texts.h"
#include "exe/ui_pump.h"
#include "exe/receiver_stats.h"
#include "exe/receiver_window.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/trust_prompt.h"
#include "exe/ui_cell.h"

#include <QPointer>

#include <fmt/format.h>

#include <charconv>

namespace quillomare::exe::ui_wiring {

namespace {

namespace cmd = app::core::command::cmd;
using app::core::command::Sender;

auto logger() { return core::log::get("quillomare::ui_wiring"); }

QString text(const std::string& s) { return QString::fromStdString(s); }

// The UUID an id text names; none (and a log line) when it names none.
std::optional<core::Uuid> device_id(const char* callback, const QString& id) {
    auto uuid = core::parse_uuid(id.toStdString());
    if (!uuid) logger()->warn("refusing {} — the device id does not parse id={:?}", callback, id.toStdString());
    return uuid;
}

std::optional<std::uint64_t> decimal_u64(const QString& s) {
    const std::string t = s.toStdString();
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

ui_logic::SettingsFields settings_fields(const ui::MainWindowModel& w) {
    return {.device_name = w.device_name().toStdString(),
            .drop_folder = w.drop_folder().toStdString(),
            .theme_index = w.theme_index(),
            .auto_discover = w.auto_discover(),
            .auto_connect = w.auto_connect(),
            .clipboard_sync = w.clipboard_sync(),
            .hide_remote_cursor = w.hide_remote_cursor(),
            .keep_awake = w.keep_awake(),
            .close_to_tray = w.close_to_tray(),
            .launch_at_login = w.launch_at_login(),
            .auto_update = w.auto_update(),
            .switch_hotkeys = w.switch_hotkeys(),
            .share_keyboard = w.share_keyboard(),
            .extend_stats_overlay = w.extend_stats_overlay()};
}

void open_device(ui::MainWindowModel& w, const QString& id) {
    auto* rows = w.devices();
    for (int i = 0; i < rows->count(); ++i) {
        if (rows->value(i, "device_id").toString() != id) continue;
        w.set_device_settings_id(id);
        w.set_device_settings_name(rows->value(i, "name").toString());
        w.set_device_pointer_speed(rows->value(i, "pointer_speed").toDouble());
        w.set_device_fast_move_boost(rows->value(i, "fast_move_boost").toDouble());
        w.set_device_scroll_speed(rows->value(i, "scroll_speed").toDouble());
        w.set_device_swap_cmd_ctrl(rows->value(i, "swap_cmd_ctrl").toBool());
        w.set_device_natural_scroll(rows->value(i, "natural_scroll").toBool());
        w.set_device_settings_row_flag(rows->value(i, "flag").toBool());
        w.set_arrangement_open(false);
        w.set_device_settings_open(true);
        return;
    }
}

}  // namespace

void apply_config(ui::MainWindowModel& w, const core::Config& c, ui_cell::UiCells& cells) {
    auto* transfers = w.transfers();
    for (int i = transfers->count() - 1; i >= 0; --i)
        if (transfers->value(i, "transfer_state").toString() != QStringLiteral("active")) transfers->remove_row(i);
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
    ui_pump::rebuild_device_model(w, cells);
}

ui::SnapPreview on_snap_preview(const ui_cell::UiCells& cells, const QString& id, double x, double y) {
    const auto r = ui_logic::snap_preview(cells.stored_layout, cells.present_set, cells.this_device, id.toStdString(), x, y);
    ui::SnapPreview p;
    p.side = text(r.side);
    p.guide_x = r.guide_x;
    p.guide_y = r.guide_y;
    p.span_start = r.span_start;
    p.span_end = r.span_end;
    p.snapped_x = r.snapped_x;
    p.snapped_y = r.snapped_y;
    p.has_guide_x = r.has_guide_x;
    p.has_guide_y = r.has_guide_y;
    p.free = r.free;
    return p;
}

void connect_main_window(ui_cell::MainWindowHost& host, ui_cell::UiCells& cells, Sender commands, bool startup_cloud) {
    using M = ui::MainWindowModel;
    M* w = &host.model();
    // Handlers live as long as the model: it is their context object.
    auto on = [w](auto signal, auto handler) { QObject::connect(w, signal, w, std::move(handler)); };
    // One sender per handler: a copy is another producer of the same queue.
    auto send = [commands](app::core::command::Command c) mutable { commands.send(std::move(c)); };
    auto with_id = [send](const char* callback, auto make) {
        return [send, callback, make](const QString& id) mutable {
            if (auto u = device_id(callback, id)) send(make(*u));
        };
    };

    on(&M::connect_device, with_id("Connect", [](core::Uuid u) { return cmd::Connect{u}; }));
    on(&M::connect_address, [send](const QString& address) mutable { send(cmd::ConnectAddress{address.toStdString()}); });
    on(&M::disconnect_device, with_id("Disconnect", [](core::Uuid u) { return cmd::Disconnect{u}; }));
    on(&M::forget_device, with_id("ForgetDevice", [](core::Uuid u) { return cmd::ForgetDevice{u}; }));
    on(&M::unplace_device, with_id("UnplaceDevice", [](core::Uuid u) { return cmd::UnplaceDevice{u}; }));
    on(&M::set_extending, [send](const QString& id, bool extending_now) mutable {
        auto u = device_id(extending_now ? "ExtendStop" : "ExtendStart", id);
        if (!u) return;
        if (extending_now)
            send(cmd::ExtendStop{*u});
        else
            send(cmd::ExtendStart{*u});
    });
    on(&M::trust_device, [send, w, &cells](bool accept) mutable {
        auto id = trust_prompt::take_decision(*w, cells.timers());
        if (!id) return;
        if (auto u = device_id("TrustDevice", QString::fromStdString(*id))) send(cmd::TrustDevice{*u, accept});
    });
    on(&M::setup_action, [send](const QString& step) mutable { send(cmd::SetupAction{step.toStdString()}); });
    on(&M::device_settings_changed, [send, &cells](const QString& id, double pointer_speed, double fast_move_boost,
                                                   double scroll_speed, bool natural_scroll, bool swap_cmd_ctrl) mutable {
        auto u = device_id("SetDeviceSettings", id);
        if (!u) return;
        std::optional<core::DeviceSettings> stored;
        if (auto it = cells.stored_device_settings.find(u->to_string()); it != cells.stored_device_settings.end())
            stored = it->second;
        send(cmd::SetDeviceSettings{*u, ui_logic::edited_device_settings(stored, pointer_speed, fast_move_boost,
                                                                       scroll_speed, natural_scroll, swap_cmd_ctrl)});
    });
    w->set_snap_preview_handler(
        [&cells](const QString& id, double x, double y) { return on_snap_preview(cells, id, x, y); });
    on(&M::place_device, [send](const QString& id, double x, double y) mutable {
        if (auto u = device_id("PlaceDevice", id)) send(cmd::PlaceDevice{*u, x, y});
    });
    on(&M::tidy_layout, [send]() mutable { send(cmd::TidyLayout{}); });
    on(&M::open_device, [w](const QString& id) { open_device(*w, id); });
    on(&M::save_settings, [send, w, &cells, startup_cloud]() mutable {
        if (cells.tray_hotkeys) cells.tray_hotkeys(w->switch_hotkeys());
        if (receiver::set_stats_overlay(w->extend_stats_overlay())) cells.receiver().refresh_readout();
        send(cmd::UpdateConfig{
            std::make_unique<core::Config>(ui_logic::settings_config(settings_fields(*w), startup_cloud))});
    });
    on(&M::set_web_bridge, [send](bool on) mutable { send(cmd::SetWebBridge{on}); });
    on(&M::notice_action, [send, w]() mutable {
        w->set_notice_visible(false);
        if (!w->notice_link().isEmpty()) send(cmd::OpenUrl{w->notice_link().toStdString()});
        if (auto id = decimal_u64(w->notice_id()))
            send(cmd::DismissNotice{*id});
        else
            logger()->warn("refusing DismissNotice — the notice id does not parse id={:?}", w->notice_id().toStdString());
    });
    on(&M::dismiss_notice, [send, w]() mutable {
        w->set_notice_visible(false);
        if (auto id = decimal_u64(w->notice_id()))
            send(cmd::DismissNotice{*id});
        else
            logger()->warn("refusing DismissNotice — the notice id does not parse id={:?}", w->notice_id().toStdString());
    });
    on(&M::send_crash_report, [send, w]() mutable {
        w->set_crash_card_visible(false);
        send(cmd::SendCrashReport{});
    });
    on(&M::dismiss_crash_card, [send, w]() mutable {
        w->set_crash_card_visible(false);
        send(cmd::DismissCrashNotice{});
    });
    on(&M::open_website, [send]() mutable { send(cmd::OpenUrl{std::string(ui_logic::website_url)}); });
    on(&M::open_documentation, [send]() mutable { send(cmd::OpenUrl{std::string(ui_logic::documentation_url)}); });
    on(&M::report_issue, [send, w]() mutable { send(cmd::OpenUrl{ui_logic::issue_link(w->app_version().toStdString())}); });
    on(&M::check_for_updates, [send]() mutable { send(cmd::CheckUpdates{}); });
    on(&M::start_self_update, [send]() mutable { send(cmd::SelfUpdate{}); });
    on(&M::open_link, [send](const QString& link) mutable { send(cmd::OpenUrl{link.toStdString()}); });
    on(&M::cancel_transfer, [send](const QString& peer, const QString& transfer) mutable {
        auto u = device_id("CancelTransfer", peer);
        if (!u) return;
        auto id = decimal_u64(transfer);
        if (!id) {
            logger()->warn("refusing CancelTransfer — the transfer id does not parse id={:?}", transfer.toStdString());
            return;
        }
        send(cmd::CancelTransfer{*u, *id});
    });
    on(&M::set_input_lock, [send](bool on) mutable { send(cmd::SetInputLock{on}); });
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
    if (!cells.tray_available || !cells.tray_available()) {
        logger()->info("no system tray on this desktop — minimising the window instead of hiding it");
        host->window().showMinimized();
        return;
    }
    host->window().hide();
    cells.timers().single_shot(ui_cell::release_delay, &cells, [&cells] { cells.release_idle_main_window(); });
}

void on_quit(ui_cell::UiCells& cells) { cells.request_quit(); }

}  // namespace quillomare::exe::ui_wiring

#include "exe/ui_pump.h"

#include "app/core/base/queue.h"
#include "core/log.h"
#include "exe/receiver_window.h"
#include "exe/ui_logic/device_model.h"
#include "exe/ui_logic/qr_image.h"
#include "exe/ui_logic/toast_control.h"
#include "exe/ui_logic/ui_texts.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/trust_prompt.h"
#include "exe/ui_cell.h"
#include "exe/ui_wiring.h"

#include <asio/this_coro.hpp>

#include <QImage>
#include <QPointer>
#include <QSet>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace quillomare::exe::ui_pump {

namespace {

auto events_logger() { return core::log::get("quillomare::events"); }

// A round-trip time is only a debug line on the UI thread; while that line is filtered out,
// waking the UI thread for it (every ping of every session) does nothing.
bool ui_has_use_for(const UiMessage& message) {
    return !message.is<app::core::lifecycle::ui::Latency>() || events_logger()->should_log(core::log::Level::debug);
}

}  // namespace

asio::awaitable<void> pump_ui_messages(app::core::lifecycle::UiReceiver messages, PostToUi post) {
    auto bell = app::core::queue::Doorbell::make(co_await asio::this_coro::executor);
    messages.attach(bell);
    for (;;) {
        while (auto message = messages.try_receive())
            if (ui_has_use_for(*message)) post(std::move(*message));
        if (messages.closed()) co_return;
        co_await bell->wait(std::nullopt);
    }
}

namespace {

namespace ui_msg = app::core::lifecycle::ui;
using Row = ui::RowListModel::Row;

auto logger() { return events_logger(); }

QString text(const std::string& s) { return QString::fromStdString(s); }

Row device_row(const ui_logic::DeviceRow& r) {
    // In the order of ui::rows::device_row.
    return {text(r.name),       text(r.id),         text(r.state),        text(r.os),
            text(r.version_note), text(r.edge),     r.pointer_speed,      r.fast_move_boost,
            r.scroll_speed,     r.natural_scroll,   r.swap_cmd_ctrl,      r.placed,
            r.extending,        r.flag};
}

Row tile_row(const ui_logic::ArrangementTile& t) {
    // In the order of ui::rows::arrangement_tile.
    return {text(t.name), text(t.os), text(t.link_state), text(t.id), t.x,           t.y,
            t.width,      t.height,   t.extending,        t.this_computer, t.reachable};
}

Row transfer_row(const ui_logic::TransferStripRow& r) {
    // In the order of ui::rows::transfer_row; the id as decimal text keeps all 64 bits.
    return {text(r.title), text(r.peer_id), QString::number(r.id), text(r.state), text(r.error), r.progress,
            text(r.detail)};
}

std::vector<Row> rows_of(const std::vector<ui_logic::ArrangementTile>& tiles) {
    std::vector<Row> rows;
    rows.reserve(tiles.size());
    for (const auto& t : tiles) rows.push_back(tile_row(t));
    return rows;
}

void update_tray_status(ApplyContext& ctx) {
    if (ctx.tray.set_status) ctx.tray.set_status(ui_logic::status_line(ctx.cells.controlled_name, ctx.cells.connected_count));
}

ui::MainWindowModel* main_model(ApplyContext& ctx) {
    auto* host = ctx.cells.main_window();
    return host ? &host->model() : nullptr;
}

// The window, built (and shown) by its factory when there is none.
ui::MainWindowModel* created_main_model(ApplyContext& ctx) {
    auto* host = ctx.cells.get_or_create_main_window();
    return host ? &host->model() : nullptr;
}

void set_hint(ApplyContext& ctx, ui::MainWindowModel& w, const QString& hint) {
    w.set_hint_text(hint);
    QPointer<ui::MainWindowModel> weak(&w);
    ctx.cells.timers().single_shot(hint_life, &w, [weak, hint] {
        if (weak && weak->hint_text() == hint) weak->set_hint_text({});
    });
}

// Where the transfer rows keep what they are found by (in the order of ui::rows::transfer_row).
constexpr int transfer_peer = 1, transfer_id = 2, transfer_state = 3;

bool is_active(const Row& row) { return row[transfer_state].toString() == QStringLiteral("active"); }

// The row of that transfer, or -1. The list is bounded, so this is a short walk.
int find_transfer(const ui::RowListModel& rows, const QString& peer, const QString& id) {
    for (int i = 0; i < rows.count(); ++i) {
        const auto& r = rows.row(i);
        if (r[transfer_id].toString() == id && r[transfer_peer].toString() == peer) return i;
    }
    return -1;
}

std::vector<Row>::iterator find_transfer(std::vector<Row>& rows, const QString& peer, const QString& id) {
    return std::ranges::find_if(
        rows, [&](const Row& r) { return r[transfer_id].toString() == id && r[transfer_peer].toString() == peer; });
}

// Room for one more card: the oldest finished one goes, else the oldest.
void make_room(std::vector<Row>& rows) {
    while (std::ssize(rows) >= max_transfer_rows) {
        auto finished = std::ranges::find_if(rows, [](const Row& r) { return !is_active(r); });
        rows.erase(finished != rows.end() ? finished : rows.begin());
    }
}

void drop_finished_transfer_row_later(ApplyContext& ctx, ui::MainWindowModel& w, const QString& peer,
                                      const QString& id) {
    QPointer<ui::MainWindowModel> weak(&w);
    ctx.cells.timers().single_shot(finished_transfer_life, &w, [weak, peer, id] {
        if (!weak) return;
        auto* rows = weak->transfers();
        const int at = find_transfer(*rows, peer, id);
        if (at >= 0 && !is_active(rows->row(at))) rows->remove_row(at);
    });
}

QImage qr_picture(const std::string& address) {
    const auto qr = ui_logic::qr_image(address);
    if (qr.empty()) return {};
    return QImage(qr.rgba.data(), qr.side, qr.side, qr.side * 4, QImage::Format_RGBA8888).copy();
}

struct Apply {
    ApplyContext& ctx;

    void operator()(ui_msg::Devices& m) {
        auto& cells = ctx.cells;
        cells.connected_count = 0;
        for (const auto& v : m.rows)
            if (v.device.state == ui_logic::DeviceState::Connected) ++cells.connected_count;
        update_tray_status(ctx);
        cells.device_rows = ui_logic::device_rows(m.rows);
        cells.stored_device_settings.clear();
        for (const auto& v : m.rows) cells.stored_device_settings[v.device.uuid.to_string()] = v.settings;
        if (auto* w = main_model(ctx)) {
            show_device_rows(*w, cells);
            rebuild_device_model(*w, cells);
        }
    }
    void operator()(ui_msg::Layout& m) {
        ctx.cells.stored_layout = std::move(m.layout);
        if (auto* w = main_model(ctx)) rebuild_device_model(*w, ctx.cells);
    }
    void operator()(ui_msg::Config& m) {
        if (!m.config) return;
        if (auto* w = main_model(ctx)) ui_wiring::apply_config(*w, *m.config, ctx.cells);
        if (ctx.cells.tray_hotkeys) ctx.cells.tray_hotkeys(m.config->switch_hotkeys);
    }
    void operator()(ui_msg::PairingPrompt& m) {
        auto* w = created_main_model(ctx);
        if (!w) return;
        trust_prompt::offer(*w, ctx.cells.timers(), {m.device.uuid.to_string(), m.device.name, m.code});
    }
    void operator()(ui_msg::PairingResolved& m) {
        auto* w = main_model(ctx);
        if (w) trust_prompt::resolve(*w, ctx.cells.timers(), m.peer.to_string());
    }
    void operator()(ui_msg::Latency& m) {
        std::string device = m.peer.to_string();
        const std::string id = device;
        for (const auto& r : ctx.cells.device_rows)
            if (r.id == id) device = r.name;
        logger()->debug("latency device={} rtt_ms={}", device, m.rtt_ms);
    }
    void operator()(ui_msg::TravelHint& m) {
        const auto hint = fmt::format(
            "{} is next to this computer, but they have never been paired. Pair them to move the cursor across.",
            m.neighbour);
        logger()->info("{}", hint);
        if (auto* w = main_model(ctx)) set_hint(ctx, *w, text(hint));
    }
    // On the receiving end the display window opens and closes with the session; on the
    // host the strip names the peer for a while.
    void operator()(ui_msg::ReceiverOpen& m) {
        logger()->info("extend session device={} active={} receiver={} reason={}", m.peer_name, m.active, m.receiver,
                       m.detail);
        if (m.receiver) {
            ctx.cells.receiver().on_open(m, ctx.commands);
            return;
        }
        auto* w = main_model(ctx);
        if (!w) return;
        if (!m.active) {
            w->set_extending_peer({});
            return;
        }
        const QString name = text(m.peer_name);
        w->set_extending_peer(name);
        if (name.isEmpty()) return;
        QPointer<ui::MainWindowModel> weak(w);
        ctx.cells.timers().single_shot(extend_strip_life, w, [weak, name] {
            if (weak && weak->extending_peer() == name) weak->set_extending_peer({});
        });
    }
    void operator()(ui_msg::ReceiverSetupStatus& m) { ctx.cells.receiver().on_setup_status(m); }
    void operator()(ui_msg::ReceiverWaiting& m) { ctx.cells.receiver().on_waiting(m.waiting); }
    void operator()(ui_msg::ReceiverDemoFrame& m) { ctx.cells.receiver().present_color_frame(m.r, m.g, m.b); }
    void operator()(ui_msg::ReceiverFrames&) { ctx.cells.receiver().pump_frame(); }
    void operator()(ui_msg::ReceiverCursor& m) { ctx.cells.receiver().on_cursor(m.x, m.y); }
    void operator()(ui_msg::ReceiverCursorImage& m) { ctx.cells.receiver().on_cursor_image(m); }
    void operator()(ui_msg::ReceiverStats& m) { ctx.cells.receiver().on_stats(m); }
    void operator()(ui_msg::ReceiverStatsHidden& m) { ctx.cells.receiver().on_stats_hidden(m.hidden); }
    void operator()(ui_msg::Controlling& m) {
        if (m.peer)
            ctx.cells.controlled_name = m.peer->second;
        else
            ctx.cells.controlled_name.reset();
        update_tray_status(ctx);
        if (auto* w = main_model(ctx)) {
            w->set_controlled_peer(m.peer ? text(m.peer->second) : QString());
            w->set_paused_by({});
        }
    }
    void operator()(ui_msg::PeerPaused& m) {
        if (auto* w = main_model(ctx)) w->set_paused_by(m.paused ? text(m.name) : QString());
    }
    void operator()(ui_msg::PermissionBanner& m) {
        if (auto* w = main_model(ctx)) w->set_permission_notice(m.flag ? QString() : text(m.text));
    }
    void operator()(ui_msg::SetupItems& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        std::vector<Row> rows;
        bool needs_action = false;
        for (const auto& item : m.items) {
            const auto word = ui_logic::setup_state_word(item.state);
            needs_action = needs_action || item.state == 1;
            rows.push_back({text(item.id), text(item.title), text(item.body), text(item.button_label),
                            QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size()))});
        }
        w->setup_items()->update_rows(std::move(rows), {"step_id"});
        w->set_setup_needs_attention(needs_action);
        if (needs_action && !ctx.setup_opened_once->exchange(true)) w->set_setup_open(true);
    }
    void operator()(ui_msg::Transfers& m) {
        for (const auto& t : m.rows) ctx.cells.toast_control().on_transfer(t);
        auto* w = main_model(ctx);
        if (!w) return;
        auto* model = w->transfers();
        // The rows are worked out first and the cards changed once: of a burst of uploads
        // only the last few get a card at all, instead of each being built and dropped.
        std::vector<Row> rows;
        rows.reserve(static_cast<std::size_t>(model->count()) + 1);
        for (int i = 0; i < model->count(); ++i) rows.push_back(model->row(i));
        QSet<QString> ended;  // the transfers these rows end
        for (const auto& t : m.rows) {
            Row row = transfer_row(ui_logic::transfer_strip_row(t));
            const QString peer = row[transfer_peer].toString(), id = row[transfer_id].toString();
            if (!is_active(row)) ended.insert(peer + QChar(0x1F) + id);
            if (auto at = find_transfer(rows, peer, id); at != rows.end()) {
                *at = std::move(row);
            } else {
                make_room(rows);
                rows.push_back(std::move(row));
            }
        }
        model->update_rows(std::move(rows), {"peer_id", "transfer_id"});
        // A timer only for a card still there and finished: the others have gone already.
        for (int i = 0; i < model->count(); ++i) {
            const auto& r = model->row(i);
            const QString peer = r[transfer_peer].toString(), id = r[transfer_id].toString();
            if (!is_active(r) && ended.contains(peer + QChar(0x1F) + id))
                drop_finished_transfer_row_later(ctx, *w, peer, id);
        }
    }
    void operator()(ui_msg::WebBridge& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        const QString url = text(m.address);
        if (url != w->web_bridge_url()) w->set_web_bridge_qr(qr_picture(m.address));
        w->set_web_bridge_on(m.running);
        w->set_web_bridge_url(url);
        w->set_web_bridge_pin(text(m.pin));
        w->set_web_bridge_vpn_warning(m.vpn_warning);
    }
    void operator()(ui_msg::UpdateStatus& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        w->set_update_status_text(text(m.text));
        w->set_update_available(m.state == 1);
        w->set_update_link(text(m.detail));
        w->set_update_link_is_store(m.detail.starts_with("ms-windows-store:"));
    }
    void operator()(ui_msg::Restarting&) {
        logger()->info("restarting for self-update");
        ctx.cells.request_quit();
    }
    void operator()(ui_msg::InputLocked& m) {
        if (auto* w = main_model(ctx)) w->set_input_locked(m.locked);
        if (ctx.tray.set_input_locked) ctx.tray.set_input_locked(m.locked);
    }
    void operator()(ui_msg::Notice& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        w->set_notice_id(QString::number(m.id));
        w->set_notice_style(text(m.kind));
        w->set_notice_severity(text(m.severity));
        w->set_notice_title(text(m.title));
        w->set_notice_body(text(m.body));
        w->set_notice_action_label(m.action ? text(m.action->label) : QString());
        w->set_notice_link(m.action ? text(m.action->url) : QString());
        w->set_notice_visible(true);
    }
    void operator()(ui_msg::CrashReportWaiting& m) {
        logger()->info("a crash report is waiting — showing the card");
        auto* w = created_main_model(ctx);
        if (!w) return;
        w->set_crash_summary(text(m.summary));
        w->set_crash_report_path(text(m.detail));
        w->set_crash_card_visible(true);
    }
    void operator()(ui_msg::TransferToast& m) { ctx.cells.toast_control().on_notice(m); }
    void operator()(ui_msg::DropResult& m) { ctx.cells.toast_control().on_drop_result(m); }
    void operator()(ui_msg::OwnAddresses& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        QStringList parts;
        for (const auto& a : m.addresses) parts.push_back(text(a));
        w->set_own_addresses(parts.join(QStringLiteral(" · ")));
    }
    void operator()(ui_msg::AddressStatus& m) {
        auto* w = main_model(ctx);
        if (!w) return;
        const auto word = ui_logic::address_state_word(m.state);
        w->set_address_status_state(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
        w->set_address_status_text(text(m.text));
        w->set_address_status_visible(true);
        w->set_address_form_open(true);
    }
    void operator()(ui_msg::Hint& m) {
        if (m.confirmation) logger()->info("{}", m.text);
        else logger()->error("{}", m.text);
        if (auto* w = main_model(ctx)) set_hint(ctx, *w, text(m.text));
    }
    void operator()(ui_msg::ExtendAvailable& m) {
        if (auto* w = main_model(ctx)) w->set_extend_available(m.available);
    }
    void operator()(ui_msg::AutoUpdateOffered& m) {
        if (auto* w = main_model(ctx)) w->set_auto_update_offered(m.offered);
    }
};

}  // namespace

void apply_message(UiMessage message, ApplyContext& context) {
    std::visit(Apply{context}, static_cast<app::core::lifecycle::UiMessageVariant&>(message));
}

void apply_messages(std::vector<UiMessage> batch, ApplyContext& context) {
    std::optional<ui_msg::Transfers> rows;  // of the transfer messages in a row
    auto apply_rows = [&] {
        if (!rows) return;
        UiMessage merged{std::move(*rows)};
        rows.reset();
        apply_message(std::move(merged), context);
    };
    for (auto& message : batch) {
        if (auto* t = std::get_if<ui_msg::Transfers>(static_cast<app::core::lifecycle::UiMessageVariant*>(&message))) {
            if (!rows) rows.emplace();
            std::ranges::move(t->rows, std::back_inserter(rows->rows));
            continue;
        }
        apply_rows();
        apply_message(std::move(message), context);
    }
    apply_rows();
}

void show_device_rows(ui::MainWindowModel& w, const ui_cell::UiCells& cells) {
    std::vector<Row> rows;
    rows.reserve(cells.device_rows.size());
    for (const auto& r : cells.device_rows) rows.push_back(device_row(r));
    w.devices()->update_rows(std::move(rows), {"device_id"});
}

void rebuild_device_model(ui::MainWindowModel& w, ui_cell::UiCells& cells) {
    auto m = ui_logic::device_model(cells.device_rows, cells.stored_layout, cells.this_device,
                                  w.device_name().toStdString());
    cells.present_set = std::move(m.present);
    w.set_arrangement_x(m.x);
    w.set_arrangement_y(m.y);
    w.set_arrangement_width(m.width);
    w.set_arrangement_height(m.height);
    w.set_max_screen_width(m.max_screen_width);
    w.set_max_screen_height(m.max_screen_height);
    w.set_unreachable_count(m.unreachable_count);
    w.set_connected_count(m.connected_count);
    w.arrangement_tiles()->update_rows(rows_of(m.tiles), {"device_id"});
    w.unplaced_devices()->update_rows(rows_of(m.unplaced), {"device_id"});
}

}  // namespace quillomare::exe::ui_pump

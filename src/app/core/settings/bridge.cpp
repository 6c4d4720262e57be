/*
 * Holds at most one web bridge server in s.bridge and translates what it reports into transfer
 * rows, notifications, clipboard text and hints. restart_web_bridge compares the setting and the
 * LAN address with the running server and then stops, starts or leaves it. The server gets its
 * settings from config_for and sends its events through the bridge queue, to be handled by
 * on_bridge_event. There the uploads map, from file name to row id, joins the events of one upload
 * into one row.
 */
#include "app/core/settings/bridge.h"

#include "app/clipboard_sync/fingerprint.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "app/core/clipboard/clipboard.h"
#include "app/core/transfers/transfers.h"
#include "app/transfer/drop_folder.h"
#include "core/log.h"
#include "core/peer_name.h"
#include "net/adapters.h"
#include "net/web_bridge/pin.h"
#include "net/web_bridge/space.h"
#include "net/web_bridge/web_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace quillomare::app::core::bridge {
namespace {

namespace fs = std::filesystem;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

auto log() { return qc::log::get(log_target); }

// Copies the PIN and the drop folder out of the state, so both must be settled before the call;
// restart_web_bridge sees to that.
net::web_bridge::BridgeConfig config_for(CoreState& s, const asio::ip::address& ip) {
    net::web_bridge::BridgeConfig config;
    config.pin = s.bridge.bridge_pin;
    config.drop_dir = s.transfers.drop_dir;
    config.latest_text = s.clipboard.latest_text;
    config.space = s.bridge.space;
    // Unbounded: an offer never waits and is dropped only once the core has gone.
    config.events = [tx = s.queues.bridge_tx](net::web_bridge::BridgeEvent e) mutable { tx.try_send(std::move(e)); };
    config.port = s.settings.web_bridge_port;
    config.ip = ip;
    config.executor = s.network;
    config.blocking = s.blocking;
    config.clock = s.clock;
    return config;
}

// A browser's file name as rows and notifications show it: a name may keep characters that
// are fine on disk but turn text around on screen (U+202E makes "photo\u202Egpj.exe" read
// as "photoexe.jpg"), so controls and bidi characters go before it is shown.
std::string shown_name(std::string_view name) { return qc::clean_peer_text(name, 255); }

// Builds a message with a single row. Each call for the same upload passes the same id, which ties
// the running row to its finished or failed one. All rows carry the bridge's pseudo-device as
// their peer.
UiMessage bridge_row(std::uint64_t id, std::string title, lifecycle::TransferOutcomeKind kind, std::string error,
                     std::uint64_t done, std::uint64_t total) {
    lifecycle::TransferRow row;
    row.title = std::move(title);
    row.outcome = lifecycle::TransferOutcome{kind, std::move(error)};
    row.peer = web_bridge_uuid();
    row.id = id;
    row.done = done;
    row.total = total;
    row.incoming = true;
    ui::Transfers msg;
    msg.rows.push_back(std::move(row));
    return UiMessage{std::move(msg)};
}

}  // namespace

bool running(const CoreState& s) { return s.bridge.server.has_value(); }

bool vpn_adapter_present(const std::optional<asio::ip::address>& ip) {
    return ip && net::adapters::tunnel_adapter_type(*ip);
}

// The server is moved out and the slot emptied before the wait. While the stop is pending,
// running() already says false and a second call returns at once instead of stopping the same
// server again.
asio::awaitable<void> stop_bridge(CoreState& s) {
    if (!s.bridge.server) co_return;
    auto server = std::move(*s.bridge.server);
    s.bridge.server.reset();
    co_await server.stop();
}

// Safe to repeat: with nothing changed, it measures the space again and sends the status. The
// steps build on each other: folder, space, a stop if the address moved, then the cases of
// switched off, already running and no address, and only after these the start.
asio::awaitable<void> restart_web_bridge(CoreState& s, std::optional<asio::ip::address> lan_ip) {
    auto& b = s.bridge;
    const bool wanted = s.settings.web_bridge;
    // Until a settings change names one, the folder comes from the stored setting; never empty,
    // so the staging folder is never looked for relative to the working directory.
    if (s.transfers.drop_dir.empty()) s.transfers.drop_dir = transfer::resolve_drop_folder(s.settings.drop_folder, *s.env);
    // Needs the folder settled above. It stands before the early returns so that a call with the
    // bridge already running takes a new reading too.
    if (wanted) b.space.set(net::web_bridge::measure_space(s.transfers.drop_dir));

    // Only stops the old server. With the slot now empty and the bridge still wanted, control
    // passes the tests below and reaches the normal start with the new address.
    if (b.server && wanted && lan_ip && lan_ip != b.bridge_ip) {
        log()->info("LAN IP changed — restarting the web bridge");
        co_await stop_bridge(s);
    }
    // The status goes out only if a server was really stopped; a bridge that was off already
    // causes no message.
    if (!wanted) {
        if (!b.server) co_return;
        co_await stop_bridge(s);
        b.bridge_ip.reset();
        co_await send_bridge_status(s);
        co_return;
    }
    if (b.server) {  // a running bridge keeps running when the address goes away
        co_await send_bridge_status(s);
        co_return;
    }
    if (!lan_ip) {
        log()->debug("web bridge waiting for a LAN address");
        co_return;
    }

    // Must come before config_for, which copies it. Each start draws anew, so a change of address
    // also changes the PIN the user has to type.
    b.bridge_pin = net::web_bridge::draw_pin();
    auto config = config_for(s, *lan_ip);  // named: no temporaries inside a co_await (g++ 12)
    auto started = co_await net::web_bridge::WebBridge::start(std::move(config));
    // The server slot stays empty here, which is what makes the next call try again.
    if (!started) {
        lifecycle::UiMessage hint{lifecycle::ui::Hint{"web bridge failed to start: " + started.error().to_string()}};
        co_await lifecycle::send_ui(s, std::move(hint));
        co_return;
    }
    log()->info("web bridge address checked for a VPN tunnel ip={} vpn={}", lan_ip->to_string(),
                vpn_adapter_present(lan_ip));
    // Server and address are both stored before the status is sent, because send_bridge_status
    // reads them from the state.
    b.server = std::move(*started);
    b.bridge_ip = lan_ip;
    co_await send_bridge_status(s);
}

asio::awaitable<void> send_bridge_status(CoreState& s) {
    const auto& b = s.bridge;
    lifecycle::ui::WebBridge status{};
    if (b.server) status = {b.server->url(), b.bridge_pin, true, vpn_adapter_present(b.bridge_ip)};
    lifecycle::UiMessage msg{std::move(status)};
    co_await lifecycle::send_ui(s, std::move(msg));
}

// Progress, completion and failure look up the upload by name and are dropped if it is not in the
// map. Completion and failure also remove the entry, so a late progress event cannot turn a closed
// row back into a running one.
asio::awaitable<void> on_bridge_event(CoreState& s, BridgeEvent ev) {
    using R = lifecycle::TransferOutcomeKind;
    if (auto* e = std::get_if<BridgeEvent::UploadStarted>(&ev.event)) {
        const auto id = ++s.transfers.counter;
        // Keyed by the name exactly as the event carries it, since later events are looked up with
        // it; shown_name is applied only to the texts.
        s.bridge.uploads[e->name] = id;
        // The total is at least 1. An empty file thus runs as 0 of 1 and finishes as 1 of 1, and
        // no row has a total of zero to divide by.
        auto row = bridge_row(
            id, fmt::format("Receiving \"{}\" ({}) from the web bridge", shown_name(e->name), transfers::format_size(e->size)),
            R::Running, {}, 0, std::max<std::uint64_t>(e->size, 1));
        co_await lifecycle::send_ui(s, std::move(row));
    } else if (auto* e = std::get_if<BridgeEvent::UploadProgress>(&ev.event)) {
        auto it = s.bridge.uploads.find(e->name);
        if (it == s.bridge.uploads.end()) co_return;
        auto row = bridge_row(
            it->second,
            fmt::format("Receiving \"{}\" ({}) from the web bridge", shown_name(e->name), transfers::format_size(e->total)),
            R::Running, {}, e->received, std::max<std::uint64_t>(e->total, 1));
        co_await lifecycle::send_ui(s, std::move(row));
    } else if (auto* e = std::get_if<BridgeEvent::FileReceived>(&ev.event)) {
        auto it = s.bridge.uploads.find(e->name);
        if (it == s.bridge.uploads.end()) co_return;
        // Copied out first, as erasing the entry invalidates the iterator.
        const auto id = it->second;
        s.bridge.uploads.erase(it);
        const auto total = std::max<std::uint64_t>(e->size, 1);
        auto row = bridge_row(
            id, fmt::format("Received \"{}\" ({}) from the web bridge", shown_name(e->name), transfers::format_size(e->size)),
            R::Finished, {}, total, total);
        co_await lifecycle::send_ui(s, std::move(row));
        // The notification names the file as it lies on disk, which can differ from the name the
        // browser gave. If the path has no last component, the browser's name stands in.
        auto file = fs::path(e->path).filename().string();
        if (file.empty()) file = e->name;
        s.services->show_notification("Quillomare — file received", fmt::format("{} → Quillomare folder", shown_name(file)));
    } else if (auto* e = std::get_if<BridgeEvent::UploadFailed>(&ev.event)) {
        auto it = s.bridge.uploads.find(e->name);
        if (it == s.bridge.uploads.end()) co_return;
        const auto id = it->second;
        s.bridge.uploads.erase(it);
        // The failed row is given 0 of 1 instead of the bytes received so far; the reason travels
        // in the row's outcome.
        auto row = bridge_row(id, fmt::format("Receiving \"{}\" from the web bridge", shown_name(e->name)), R::Failed,
                              e->reason, 0, 1);
        co_await lifecycle::send_ui(s, std::move(row));
    } else if (auto* e = std::get_if<BridgeEvent::TextReceived>(&ev.event)) {
        // Publishing and hashing both read the text, so they must come before the command below
        // moves it away.
        clipboard::publish_text(s, e->text);
        const auto hash = clipboard_sync::hash_text(e->text);
        s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::SetText{std::move(e->text), hash}});
        s.services->show_notification("Quillomare — text received", "copied to the clipboard");
    } else if (std::holds_alternative<BridgeEvent::PinLockout>(ev.event)) {
        UiMessage hint{ui::Hint{"web bridge: too many wrong PIN attempts — locked for 60 seconds"}};
        co_await lifecycle::send_ui(s, std::move(hint));
    } else if (std::holds_alternative<BridgeEvent::PinChanged>(ev.event)) {
        // From the server that runs, not the event: one of a server since stopped may still come.
        if (!s.bridge.server) co_return;
        // The stored copy is replaced first, because the status sent next takes the PIN from the
        // state and would otherwise show the old one.
        s.bridge.bridge_pin = s.bridge.server->pin();
        co_await send_bridge_status(s);
        UiMessage hint{ui::Hint{"web bridge: too many wrong PIN attempts — the PIN has changed"}};
        co_await lifecycle::send_ui(s, std::move(hint));
    }
}

}  // namespace quillomare::app::core::bridge

#include "app/core/devices/lifecycle.h"

#include <fmt/format.h>

#include "app/core/arrangement/arrangement.h"
#include "app/core/devices/address_connect.h"
#include "app/core/devices/dial_guard.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/core/base/ui_message.h"
#include "app/sessions/outgoing.h"
#include "core/log.h"
#include "core/version.h"

#include <algorithm>

#include "core/layout.h"
#include "core/peer_name.h"

namespace quillomare::app::core::lifecycle {

bool set_device_state(DeviceTable& table, const qc::Uuid& uuid, DeviceState state) {
    auto* row = table.find(uuid);
    if (!row || row->state == state) return false;
    row->state = state;
    return true;
}

bool merge_device(DeviceTable& table, DiscoveredDevice row) {
    auto* existing = table.find(row.uuid);
    if (!existing) return table.insert(std::move(row));
    existing->last_heard_ms = row.last_heard_ms;
    // A report can come from anyone: while a dial, a pairing or a session is under way the
    // address it uses (and the one a pairing prompt shows) stays put.
    if (!session_under_way(existing->state)) existing->address = row.address;
    bool changed = false;
    if (existing->name != row.name) {
        existing->name = std::move(row.name);
        changed = true;
    }
    if (existing->state == DeviceState::Offline) {
        existing->state = DeviceState::Discovered;
        changed = true;
    }
    return changed;
}

void add_device_from_intro(DeviceTable& table, std::string_view name, std::string_view version, qc::OsKind os,
                           const qc::Uuid& uuid, std::uint64_t now_ms) {
    if (table.contains(uuid)) return;
    DiscoveredDevice row;
    row.name = std::string(name);
    row.version = std::string(version);
    row.os = os;
    row.uuid = uuid;
    row.last_heard_ms = now_ms;
    table.insert(std::move(row), /*force=*/true);
}

void add_device_from_intro(DeviceTable& table, const net::PeerIntro& intro, std::uint64_t now_ms) {
    add_device_from_intro(table, intro.device_name, qc::clean_peer_version(intro.version), intro.os,
                          intro.uuid, now_ms);
}

void set_trusted(DeviceTable& table, const qc::Uuid& uuid, bool trusted) { table.set_trusted(uuid, trusted); }

std::string device_label(const DeviceTable& table, const qc::Uuid& uuid) {
    const auto* row = table.find(uuid);
    return row ? row->name : std::string("the other computer");
}

bool mark_silent_offline(DeviceTable& table, std::uint64_t now_ms) {
    bool changed = false;
    for (auto& [uuid, row] : table) {
        if (row.state != DeviceState::Discovered && row.state != DeviceState::Reconnecting) continue;
        if (now_ms > row.last_heard_ms && now_ms - row.last_heard_ms > offline_after_ms) {
            row.state = DeviceState::Offline;
            changed = true;
        }
    }
    return changed;
}

// --- rows -------------------------------------------------------------------------------

std::vector<DeviceView> build_rows(const DeviceTable& table, const RowContext& ctx) {
    std::vector<DeviceView> rows;
    rows.reserve(table.size());
    for (const auto& [uuid, device] : table) {
        DeviceView row;
        row.device = device;
        if (ctx.settings) {
            const auto& layout = ctx.settings->layout;
            row.settings = qc::device_settings_for(*ctx.settings, uuid);
            row.placed = layout.places.contains(uuid);
            if (auto side = qc::layout::touching_side(layout, ctx.own_uuid, uuid))
                row.touching_side = static_cast<std::uint8_t>(*side);
        }
        row.extending = ctx.extend_peer == uuid;
        row.present = ctx.present && ctx.present->contains(uuid);
        if (ctx.has_session && ctx.has_session(uuid) && ctx.version_note) row.version_note = ctx.version_note(uuid);
        rows.push_back(std::move(row));
    }
    // By name bytes, then UUID: the table's own order changes as rows come and go, and the
    // list must not reshuffle with it.
    std::sort(rows.begin(), rows.end(), [](const DeviceView& a, const DeviceView& b) {
        if (const int c = a.device.name.compare(b.device.name); c != 0) return c < 0;
        return a.device.uuid < b.device.uuid;
    });
    return rows;
}

// --- discovery --------------------------------------------------------------------------

DiscoveredDevice row_from_discovery(std::string_view name, std::string_view os_word, std::string_view version,
                                    const qc::Uuid& uuid, const asio::ip::address& ip, std::uint16_t session_port,
                                    std::uint64_t now_ms, bool trusted) {
    DiscoveredDevice row;
    row.name = std::string(name);
    row.version = std::string(version);
    row.uuid = uuid;
    row.os = qc::parse_os_kind(os_word);
    row.address = SocketAddress(ip, session_port);
    row.last_heard_ms = now_ms;
    row.trusted = trusted;
    return row;
}

std::optional<qc::DialIntent> auto_dial_intent(const AutoDialFacts& f) {
    if (!(f.lost_unexpectedly || f.auto_connect)) return std::nullopt;
    if (!f.trusted || f.suppressed || f.backing_off || f.session_live || f.pairing_pending) return std::nullopt;
    if (f.state != DeviceState::Discovered && f.state != DeviceState::Reconnecting) return std::nullopt;
    return f.lost_unexpectedly ? qc::DialIntent::Recover : qc::DialIntent::Auto;
}

// --- rotation ---------------------------------------------------------------------------

std::vector<qc::Uuid> sessions_to_rotate(const qc::Uuid& own, const std::vector<LiveSession>& sessions,
                                         qc::MonoTime now, const std::function<bool(const qc::Uuid&)>& idle) {
    std::vector<qc::Uuid> out;
    for (const auto& s : sessions) {
        if (now - s.started <= rotate_after) continue;
        if (!(own < s.peer)) continue;
        if (idle && !idle(s.peer)) continue;
        out.push_back(s.peer);
    }
    return out;
}

}  // namespace quillomare::app::core::lifecycle

// ===================================================================== on the core task

namespace quillomare::app::core::lifecycle {

namespace {

constexpr std::string_view mock_devices_variable = "QUILLOMARE_MOCK_DEVICES";

qc::log::Logger log() { return qc::log::get(log_target); }

std::uint64_t wall_ms(const CoreState& s) { return qc::unix_ms(s.clock->wall_now()); }

bool pairing_pending(const CoreState& s, const qc::Uuid& peer) { return s.pairing.pending.contains(peer); }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    // Named values, not temporaries, cross a co_await: g++ 12 mishandles the latter.
    UiMessage msg{ui::Hint{std::move(text)}};
    co_await send_ui(s, std::move(msg));
}

}  // namespace

std::string_view intent_word(qc::DialIntent intent) {
    switch (intent) {
        case qc::DialIntent::Manual: return "manual";
        case qc::DialIntent::Auto: return "auto";
        case qc::DialIntent::Recover: return "recover";
    }
    return "manual";
}

asio::awaitable<void> push_devices(CoreState& s) {
    RowContext ctx;
    ctx.own_uuid = s.own_uuid;
    ctx.settings = &s.settings;
    if (s.extend) ctx.extend_peer = s.extend->peer;
    const auto present = arrangement::present_machines(s);
    ctx.present = &present;
    ctx.has_session = [&s](const qc::Uuid& u) { return s.pairing.sessions.contains(u); };
    ctx.version_note = [&s](const qc::Uuid& u) {
        return support::version_note(support::local_build(), support::peer_capabilities(s.pairing.peer_caps, u, *s.env));
    };
    s.devices.device_list_pacer.sent();
    UiMessage msg{ui::Devices{build_rows(s.devices.rows, ctx)}};
    co_await send_ui(s, std::move(msg));
}

asio::awaitable<void> flush_devices(CoreState& s) {
    if (s.devices.device_list_pacer.flush(s.clock->now())) co_await push_devices(s);
}

asio::awaitable<void> on_discovery_event(CoreState& s, net::discovery::DiscoveryEvent ev) {
    const auto uuid = ev.uuid;
    if (uuid == s.own_uuid) co_return;  // our own record, or someone claiming to be us
    const bool trusted = s.devices.trust.devices.contains(uuid);
    auto row = row_from_discovery(ev.name, ev.os, ev.version, uuid, ev.address, ev.session_port, wall_ms(s), trusted);

    if (auto request = address_connect::typed_connect_facts(s);
        request && address_connect::typed_connect_found_by(*request, ev.address, s.clock->now()))
        co_await address_connect::connect_found_device(s, uuid);

    if (merge_device(s.devices.rows, std::move(row))) {
        log()->info("device heard uuid={} ip={} via={}", uuid.to_string(), ev.address.to_string(),
                    net::discovery::to_string(ev.via));
        dial_guard::clear(s, uuid);
        if (s.devices.device_list_pacer.take(s.clock->now())) co_await push_devices(s);
    } else {
        co_await flush_devices(s);
    }

    const auto* known = s.devices.rows.find(uuid);
    AutoDialFacts facts;
    facts.lost_unexpectedly = s.devices.lost_unexpectedly.contains(uuid);
    facts.auto_connect = s.settings.auto_connect;
    facts.trusted = s.devices.trust.devices.contains(uuid);
    facts.suppressed = s.devices.dial_suppressed.contains(uuid);
    facts.backing_off = dial_guard::backing_off(s, uuid);
    facts.session_live = s.pairing.sessions.contains(uuid);
    facts.pairing_pending = pairing_pending(s, uuid);
    if (known) facts.state = known->state;
    if (auto intent = auto_dial_intent(facts)) {
        log()->info("auto-connecting to trusted device uuid={} intent={}", uuid.to_string(), intent_word(*intent));
        co_await dial(s, uuid, *intent);
    }
}

void spawn_outgoing(CoreState& s, const qc::Uuid& peer, const SocketAddress& addr, qc::DialIntent intent) {
    if (s.devices.dial_starter) {
        s.devices.dial_starter(peer, addr, intent);
        return;
    }
    sessions::spawn_session(s.network, peer, addr, s.identity, support::local_intro(s), intent,
                            events::session_sink(s.queues.events_tx, s.session_home));
}

asio::awaitable<void> dial(CoreState& s, qc::Uuid peer, qc::DialIntent intent) {
    if (s.pairing.sessions.contains(peer) || pairing_pending(s, peer)) co_return;
    const auto* row = s.devices.rows.find(peer);
    if (!row) {
        co_await hint(s, "unknown device");
        co_return;
    }
    if (row->state == DeviceState::Connecting || row->state == DeviceState::Authenticating) co_return;
    if (!row->address || row->address->port() == 0) {
        auto text = fmt::format("'{}' has not announced a session address yet", row->name);
        co_await hint(s, std::move(text));
        co_return;
    }
    const auto addr = *row->address;
    set_device_state(s.devices.rows, peer, DeviceState::Connecting);
    co_await push_devices(s);
    spawn_outgoing(s, peer, addr, intent);
}

// --- discovery start and stop -----------------------------------------------------------

namespace {

devices::DeviceState mock_state(net::discovery::MockState m) {
    switch (m) {
        case net::discovery::MockState::Connected: return DeviceState::Connected;
        case net::discovery::MockState::Offline: return DeviceState::Offline;
        case net::discovery::MockState::Discovered: break;
    }
    return DeviceState::Discovered;
}

}  // namespace

asio::awaitable<void> start_discovery(CoreState& s) {
    if (s.devices.discovery) co_return;
    net::discovery::Announcement own;
    own.uuid = s.own_uuid;
    own.device_name = s.settings.device_name;
    own.os = std::string(qc::os_kind_word(qc::current_os_kind()));
    own.app_version = std::string(qc::version_text);
    own.session_port = s.listener_port;

    s.devices.discovery.emplace(net::discovery::start(s.network, own, discovery_sink(s), s.devices.discovery_options));
    // Discovery goes on by UDP broadcast alone when mDNS cannot start; the core says so.
    if (s.devices.discovery->mdns_error)
        log()->warn("mDNS unavailable, continuing with UDP broadcast only: {}",
                    s.devices.discovery->mdns_error->to_string());
    log()->info("discovery started");

    if (s.env->is_set(mock_devices_variable)) {
        const auto now = wall_ms(s);
        for (auto& mock : net::discovery::mock_devices()) {
            DiscoveredDevice row;
            row.name = std::move(mock.name);
            row.host_label = std::move(mock.host_label);
            row.version = std::move(mock.version);
            row.uuid = mock.uuid;
            row.last_heard_ms = now;
            row.trusted = mock.trusted;
            row.os = qc::parse_os_kind(mock.os);
            row.state = mock_state(mock.state);
            merge_device(s.devices.rows, std::move(row));
        }
    }
    co_await push_devices(s);
}

void stop_discovery(CoreState& s) {
    if (!s.devices.discovery) return;
    net::discovery::stop(*s.devices.discovery);
    s.devices.discovery.reset();
    log()->info("discovery stopped");
}

}  // namespace quillomare::app::core::lifecycle

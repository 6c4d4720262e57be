/*
 * Keeps the device table current and makes the timing decisions around it. Discovery reports and
 * greetings become rows, silence turns rows offline, and build_rows combines them with settings
 * and session facts for display. Functions that change rows return whether anything visible
 * changed, so a caller can skip a needless push. ListPacer limits how often that happens, and the
 * dial and rotation functions only decide, leaving the action to the caller.
 */
#include "app/core/lifecycle.h"

#include <algorithm>

#include "core/layout.h"
#include "core/peer_name.h"

namespace quillomare::app::core::lifecycle {

namespace {
// Version texts are short ("0.1.0"); anything longer is cut for the list.
constexpr std::size_t max_version_chars = 32;
}  // namespace

bool set_device_state(DeviceTable& table, const qc::Uuid& uuid, DeviceState state) {
    auto* row = table.find(uuid);
    // An unknown device and an unchanged state both give false.
    if (!row || row->state == state) return false;
    row->state = state;
    return true;
}

bool merge_device(DeviceTable& table, DiscoveredDevice row) {
    auto* existing = table.find(row.uuid);
    if (!existing) return table.insert(std::move(row));
    // A later time or a new address alone does not count as a change. The version, system and
    // trust of a known row are left as they are.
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
    // A known device keeps its row untouched, including its address, which a greeting does not
    // supply.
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
    add_device_from_intro(table, intro.device_name, qc::clean_peer_text(intro.version, max_version_chars), intro.os,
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
        // Only these two states age. A row in another state, such as one with a session, is not
        // judged by its silence.
        if (row.state != DeviceState::Discovered && row.state != DeviceState::Reconnecting) continue;
        // The first comparison guards the unsigned subtraction: with now at 900 and last heard at
        // 1000 it would wrap to a huge silence and mark the row offline.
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
        // Without settings the row keeps its defaults for settings, placement and touching side.
        if (ctx.settings) {
            const auto& layout = ctx.settings->layout;
            row.settings = qc::device_settings_for(*ctx.settings, uuid);
            row.placed = layout.places.contains(uuid);
            if (auto side = qc::layout::touching_side(layout, ctx.own_uuid, uuid))
                row.touching_side = static_cast<std::uint8_t>(*side);
        }
        row.extending = ctx.extend_peer == uuid;
        // Either callback may be empty, and a note is asked for only when the device has a
        // session.
        if (ctx.has_session && ctx.has_session(uuid) && ctx.version_note) row.version_note = ctx.version_note(uuid);
        rows.push_back(std::move(row));
    }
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
    // One of these facts is enough to stop a dial, even after an unexpected loss.
    if (!f.trusted || f.suppressed || f.backing_off || f.session_live || f.pairing_pending) return std::nullopt;
    if (f.state != DeviceState::Discovered && f.state != DeviceState::Reconnecting) return std::nullopt;
    // When both reasons hold, recovering wins over the ordinary automatic dial.
    return f.lost_unexpectedly ? qc::DialIntent::Recover : qc::DialIntent::Auto;
}

void ListPacer::refill(qc::MonoTime now) {
    // The first call only starts the clock; it adds no tokens.
    if (!last_refill_) {
        last_refill_ = now;
        return;
    }
    // Leaves when no time has passed, and keeps an interval of zero from reaching the division.
    if (now <= *last_refill_ || interval_.count() <= 0) return;
    const auto steps = static_cast<std::size_t>((now - *last_refill_) / interval_);
    if (steps == 0) return;
    // Capping steps before the addition keeps a very long pause from overflowing the sum.
    tokens_ = std::min(burst_, tokens_ + std::min(steps, burst_));
    // A full bucket drops the leftover time. Otherwise the clock advances by whole steps and the
    // remainder counts later: with an interval of 250 ms, 600 ms gives 2 tokens and moves it 500
    // ms, keeping 100.
    if (tokens_ == burst_)
        last_refill_ = now;
    else
        *last_refill_ += steps * interval_;
}

bool ListPacer::take(qc::MonoTime now) {
    refill(now);
    if (tokens_ == 0) {
        // Remembers the refused push, so that flush can let it through once a token is back.
        // Several refusals collapse into one.
        pending_ = true;
        return false;
    }
    --tokens_;
    pending_ = false;
    return true;
}

bool ListPacer::flush(qc::MonoTime now) {
    if (!pending_) return false;
    return take(now);
}

// --- rotation ---------------------------------------------------------------------------

std::vector<qc::Uuid> sessions_to_rotate(const qc::Uuid& own, const std::vector<LiveSession>& sessions,
                                         qc::MonoTime now, const std::function<bool(const qc::Uuid&)>& idle) {
    std::vector<qc::Uuid> out;
    for (const auto& s : sessions) {
        if (now - s.started <= rotate_after) continue;
        // Both ends make this comparison with the ids exchanged, so just the one with the smaller
        // id rotates and they do not both replace the session.
        if (!(own < s.peer)) continue;
        // Without an idle callback, a session counts as idle.
        if (idle && !idle(s.peer)) continue;
        out.push_back(s.peer);
    }
    return out;
}

}  // namespace quillomare::app::core::lifecycle

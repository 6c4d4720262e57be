/*
 * Reacts to what happens to control sessions: one came up, a dial failed, one closed, or the other
 * end spoke a different protocol version. on_session_up collects facts, asks gate::decide, then
 * drops the session, hands it on as connected or parks it as a pending pairing with a fresh gen.
 * on_session_closed uses the gen to tell the current session from a replaced one, clears the state
 * kept for the peer and decides whether to reconnect. It shares the dial backoff and the
 * lost_unexpectedly set with on_dial_failed, so a close influences how later failures are treated.
 */
#include "app/core/pairing/session_events.h"

#include "app/core/extend/extend_session.h"

#include "app/core/devices/dial_guard.h"
#include "app/core/pairing/gate.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/lifecycle_state.h"
#include "app/core/devices/typed_connect.h"
#include "app/core/input/capture_edges.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/control.h"
#include "app/core/pairing/pairing.h"
#include "app/core/pairing/session_link.h"
#include "app/core/base/state.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/log.h"
#include "core/version.h"

#include <fmt/format.h>

#include <algorithm>

namespace quillomare::app::core::session_events {
namespace {

using lifecycle::DeviceState;
using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

qc::log::Logger log() { return qc::log::get(lifecycle::log_target); }

// A session that closes sooner than this counts as a failed dial for the backoff instead of
// clearing it.
constexpr std::chrono::seconds died_at_birth_window{5};
// The shortest time between two version notices about the same address.
constexpr std::chrono::seconds version_notice_every{600};

std::string ip_text(const std::optional<asio::ip::address>& ip) { return ip ? ip->to_string() : std::string("?"); }

asio::awaitable<void> hint(CoreState& s, std::string text) {
    UiMessage msg{ui::Hint{std::move(text)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

// Refuses the session with a Bye; dropping it afterwards closes the connection.
void refuse(events::SessionPtr& session, qc::ByeReason reason) {
    // The session is passed by reference, so the reset empties the caller's own pointer; with a
    // copy the event would go on holding the session.
    session_link::send_bye(session, reason);
    session.reset();
}

// The remembered dial is used up by the peer's next session, even one the peer dialled, because
// the extract comes before the checks. The row is filled in only if we dialled and the session
// came from the dialled address. The event's address has no port, so the dialled endpoint supplies
// one where the row has none or zero.
void record_remembered_dial(CoreState& s, const events::SessionUp& ev) {
    const auto& uuid = ev.intro.uuid;
    auto node = s.devices.remembered_dials.extract(uuid);
    if (!ev.initiated_by_us || !ev.addr || node.empty()) return;
    const auto dialled = node.mapped();
    if (dialled.address() != *ev.addr) return;
    lifecycle::add_device_from_intro(s.devices.rows, ev.intro, now_unix_ms(s));
    // A device reached at a remembered address keeps a usable port.
    if (auto* row = s.devices.rows.find(uuid); row && (!row->address || row->address->port() == 0)) row->address = dialled;
}

// An unknown source address never counts as busy. The peer's own pending pairing would match here
// too, but gate::decide has by then returned PendingExists, so a true result matters only for
// other peers.
bool address_has_pending(const CoreState& s, const std::optional<asio::ip::address>& addr) {
    if (!addr) return false;
    for (const auto& [uuid, p] : s.pairing.pending)
        if (p.addr && *p.addr == *addr) return true;
    return false;
}

// A missing map entry leaves its optional empty, and a peer without a trust record stays
// Trust::Unknown, so KeyDiffers requires an earlier record. Call this while ev still owns its
// session, because the presented key is read from it.
gate::Facts facts_of(const CoreState& s, const events::SessionUp& ev) {
    const auto& uuid = ev.intro.uuid;
    gate::Facts f;
    f.own = s.own_uuid;
    f.peer = uuid;
    f.initiated_by_us = ev.initiated_by_us;
    f.intent = ev.intro.intent;
    f.now = s.clock->now();
    f.pairing_pending = s.pairing.pending.contains(uuid);
    if (auto it = s.pairing.sessions.find(uuid); it != s.pairing.sessions.end())
        f.live = gate::LiveSession{it->second.started, it->second.initiated_by_us};
    if (auto it = s.devices.peer_addrs.find(uuid); it != s.devices.peer_addrs.end()) f.held_addr = it->second;
    f.new_addr = ev.addr;
    if (auto it = s.pairing.last_rtt_at.find(uuid); it != s.pairing.last_rtt_at.end()) f.last_rtt_at = it->second;
    if (s.devices.trust.devices.contains(uuid))
        f.trust = s.devices.trust.trusts(uuid, session_link::peer_key(ev.session)) ? gate::Trust::KeyMatches
                                                                           : gate::Trust::KeyDiffers;
    f.auto_connect = s.settings.auto_connect;
    f.rejected = s.pairing.rejected.contains(uuid);
    f.address_has_pending = address_has_pending(s, ev.addr);
    return f;
}

}  // namespace

asio::awaitable<void> on_session_up(CoreState& s, events::SessionUp ev) {
    const qc::Uuid uuid = ev.intro.uuid;
    const std::string peer = uuid.to_string();
    record_remembered_dial(s, ev);
    // The facts must be gathered before peer_addrs is overwritten further down. Otherwise
    // held_addr would already equal new_addr and the gate could not see an identity clash.
    const auto facts = facts_of(s, ev);
    const auto decision = gate::decide(facts);

    if (decision.outcome == gate::Outcome::PendingExists) {
        log()->info("second session dropped — a pairing is pending peer={}", peer);
        co_return;
    }
    if (decision.outcome == gate::Outcome::Duplicate) {
        if (decision.identity_clash) {
            log()->warn("a second machine uses this peer's identity — its session refused peer={} held_ip={} new_ip={}",
                        peer, ip_text(facts.held_addr), ip_text(facts.new_addr));
            // The insert succeeds only while the uuid is not yet in the set, so a machine that
            // keeps dialling is logged each time without repeating the hint.
            if (s.pairing.identity_clash_warned.insert(uuid).second)
            {
                std::string text = fmt::format(
                    "Two computers use the same Quillomare identity as \"{}\" ({} and {}). On the one that was copied "
                    "or migrated, quit Quillomare, delete identity.key from its settings folder, start it and pair again.",
                    ev.intro.device_name, ip_text(facts.held_addr), ip_text(facts.new_addr));
                co_await hint(s, std::move(text));
            }
        }
        log()->info("duplicate session dropped peer={} initiated_by_us={}", peer, ev.initiated_by_us);
        co_return;
    }

    // Record where the session came from and make sure the device has a row.
    if (ev.addr) s.devices.peer_addrs[uuid] = *ev.addr;
    // Duplicates and sessions that meet a pending pairing have returned by now, so they cannot
    // replace the address held for the peer.
    lifecycle::add_device_from_intro(s.devices.rows, ev.intro, now_unix_ms(s));

    switch (decision.outcome) {
        case gate::Outcome::RefuseAutoTrusted:
            log()->info("refusing an automatic dial — Connect Automatically is off here peer={}", peer);
            refuse(ev.session, qc::ByeReason::AutoConnectOff);
            break;
        case gate::Outcome::Accept: {
            log()->info("session established (trusted) peer={} initiated_by_us={}", peer, ev.initiated_by_us);
            // Control is released here because on_session_closed returns early when the gen of a
            // close differs from that of the live session, and so would not do it for the replaced
            // one. The old entry is gone before device_connected takes over the new session.
            if (s.pairing.sessions.erase(uuid) > 0) {
                log()->info("replacing the previous session peer={}", peer);
                control::release_peer_control(s, uuid);
            }
            co_await lifecycle::device_connected(s, std::move(ev.intro), std::move(ev.session), ev.initiated_by_us);
            break;
        }
        case gate::Outcome::KeyMismatch: {
            log()->warn("KEY MISMATCH — rejecting session peer={}", peer);
            lifecycle::set_device_state(s.devices.rows, uuid, DeviceState::Discovered);
            // The session is dropped before the hint is awaited, so it is not held open while this
            // coroutine is suspended.
            ev.session.reset();
            std::string text = fmt::format(
                "'{}' presented a different identity key than when it was trusted — possible impersonation. "
                "Connection rejected.",
                ev.intro.device_name);
            co_await hint(s, std::move(text));
            co_await lifecycle::push_devices(s);
            break;
        }
        // Manual dials do not end up here: a rejected peer that dials by hand still gets to
        // PairingRequired or AddressBusy, and accepting that pairing clears its rejected entry.
        case gate::Outcome::RejectedEarlier:
            log()->info("pairing rejected earlier — automatic dial refused peer={}", peer);
            refuse(ev.session, qc::ByeReason::UserDisconnected);
            break;
        case gate::Outcome::UnknownAutomatic:
            log()->info("unknown device dialed automatically — not starting a pairing peer={} intent={}", peer,
                        lifecycle::intent_word(ev.intro.intent));
            refuse(ev.session, qc::ByeReason::AutoConnectOff);
            if (lifecycle::set_device_state(s.devices.rows, uuid, DeviceState::Discovered)) co_await lifecycle::push_devices(s);
            break;
        // There is no Bye and no explicit reset: ev still holds the session and lets go of it when
        // the coroutine ends.
        case gate::Outcome::AddressBusy:
            // One pairing prompt per source address at a time keeps a flood of made-up
            // identities from one machine from burying the prompt the user is waiting for.
            log()->info("a pairing from this address is already waiting — session dropped peer={} addr={}", peer,
                        ip_text(ev.addr));
            break;
        case gate::Outcome::PairingRequired: {
            const auto& hash = session_link::handshake_hash(ev.session);
            const std::string code = pairing::pairing_code(hash);
            log()->info("pairing required peer={} verification={}", peer, code);
            lifecycle::set_device_state(s.devices.rows, uuid, DeviceState::Authenticating);
            pairing::PendingPairing p;
            // The runner and the pending entry get the same gen. on_session_closed compares it
            // with the gen of the close event, so a late close from an earlier session of this
            // peer does not remove this pairing.
            p.gen = ++s.pairing.session_generation;
            p.runner = session_link::start_runner(s, uuid, p.gen, ev.session);
            p.peer_key = session_link::peer_key(ev.session);
            p.handshake_hash = hash;
            // The move comes after the runner, the key and the hash have been taken, since all
            // three are obtained through ev.session.
            p.session = std::move(ev.session);
            p.intro = std::move(ev.intro);
            p.arrived = s.clock->now();
            p.initiated_by_us = ev.initiated_by_us;
            p.addr = ev.addr;
            s.pairing.pending.insert_or_assign(uuid, std::move(p));
            co_await lifecycle::push_devices(s);
            if (const auto* row = s.devices.rows.find(uuid)) {
                UiMessage prompt{ui::PairingPrompt{*row, code}};
                co_await lifecycle::send_ui(s, std::move(prompt));
            }
            break;
        }
        // Both have returned before the switch. Naming them makes a default unnecessary, so the
        // compiler can warn when a new Outcome is not handled.
        case gate::Outcome::PendingExists:
        case gate::Outcome::Duplicate: break;
    }
}

asio::awaitable<void> on_dial_failed(CoreState& s, events::DialFailed ev) {
    const std::string uuid = ev.peer.to_string();
    // Failures of remembered-address dials stay quiet: the entry is used up, and neither the
    // device state, the backoff nor the UI is touched.
    if (s.devices.remembered_dials.erase(ev.peer) > 0) {
        log()->debug("remembered-address dial failed: {} uuid={}", ev.error, uuid);
        co_return;
    }
    // A failed dial must not mark a peer as Discovered or Reconnecting while another connection to
    // it is live or waiting for an answer.
    if (s.pairing.sessions.contains(ev.peer) || s.pairing.pending.contains(ev.peer)) {
        log()->debug("stale dial failed — a session is already up uuid={} error={}", uuid, ev.error);
        co_return;
    }
    // Reconnecting is shown for a trusted peer whose dials are not suppressed, if automatic
    // connection is on or its last session was lost. With auto_connect off, a trusted peer in
    // lost_unexpectedly still gets it.
    const bool retry = s.devices.trust.devices.contains(ev.peer) && !s.devices.dial_suppressed.contains(ev.peer) &&
                       (s.settings.auto_connect || s.devices.lost_unexpectedly.contains(ev.peer));
    if (lifecycle::set_device_state(s.devices.rows, ev.peer, retry ? DeviceState::Reconnecting : DeviceState::Discovered))
        co_await lifecycle::push_devices(s);
    // Every failure that gets this far is noted in the backoff, while the hint depends on what
    // note_failure returns.
    if (dial_guard::note_failure(s.devices.dial_backoff, ev.peer, s.clock->now()))
    {
        std::string text = fmt::format("connection failed: {}", ev.error);
        co_await hint(s, std::move(text));
    }
}

asio::awaitable<void> on_session_closed(CoreState& s, events::SessionClosed ev) {
    const std::string uuid = ev.peer.to_string();
    // This iterator is used until the entry is erased below. Do not put a co_await on that path:
    // another handler could erase the entry during the suspension and leave the iterator dangling.
    auto live = s.pairing.sessions.find(ev.peer);
    if (live == s.pairing.sessions.end()) {
        // The held session of a pairing nobody answered yet went away.
        auto pending = s.pairing.pending.find(ev.peer);
        // The gen must match as well, so that a late close from an earlier session does not end a
        // newer pairing of the same peer.
        if (pending != s.pairing.pending.end() && pending->second.gen == ev.gen) {
            s.pairing.pending.erase(pending);
            log()->info("pending pairing's session closed uuid={} graceful={}", uuid, ev.graceful);
            lifecycle::set_device_state(s.devices.rows, ev.peer, DeviceState::Discovered);
            UiMessage msg{ui::PairingResolved{ev.peer}};
            co_await lifecycle::send_ui(s, std::move(msg));
            co_await lifecycle::push_devices(s);
            co_await typed_connect::pairing_settled(s, ev.peer, false);
            co_await pairing::show_next_prompt(s);
            co_return;
        }
    } else if (live->second.gen != ev.gen) {
        log()->debug("ignoring the close of a replaced session uuid={} gen={}", uuid, ev.gen);
        co_return;
    }
    // Both values are worked out before the erase below, which invalidates live. From here on live
    // may also be end(), when neither a live session nor a matching pending pairing was found,
    // hence the repeated checks.
    const bool was_live = live != s.pairing.sessions.end();
    const bool died_at_birth = was_live && s.clock->now() - live->second.started < died_at_birth_window;
    control::release_peer_control(s, ev.peer);
    // Drops, pulls and the extended display are torn down by their own subsystems once
    // those exist.
    if (live != s.pairing.sessions.end()) transfers::on_session_closed(s, ev.peer);
    s.pairing.peer_caps.erase(ev.peer);
    s.devices.peer_addrs.erase(ev.peer);
    s.pairing.clock_samples.erase(ev.peer);
    if (live != s.pairing.sessions.end()) s.pairing.sessions.erase(live);
    control::forget_follow_peer(s, ev.peer);
    capture_edges::arm_capture_edges(s);
    // The extend session with the peer ends with its control session; only a peer that said
    // goodbye is not resumed.
    if (was_live && s.extend && s.extend->peer == ev.peer) {
        if (ev.graceful)
            co_await extend_session::end_session(s, "the other computer closed Quillomare", false, false);
        else
            co_await extend_session::end_session(s, "the connection dropped", false, true);
    }

    // The set has to be updated before reconnect is worked out, because that reads it. With
    // auto_connect off, a trusted peer that is not suppressed gets Reconnecting after a dropped
    // connection, but Discovered after a goodbye.
    if (ev.graceful)
        s.devices.lost_unexpectedly.erase(ev.peer);
    else
        s.devices.lost_unexpectedly.insert(ev.peer);
    bool reconnect = false;
    if (s.devices.trust.devices.contains(ev.peer) && !s.devices.dial_suppressed.contains(ev.peer))
        reconnect = s.settings.auto_connect || s.devices.lost_unexpectedly.contains(ev.peer);
    if (lifecycle::set_device_state(s.devices.rows, ev.peer, reconnect ? DeviceState::Reconnecting : DeviceState::Discovered))
        co_await lifecycle::push_devices(s);
    // A session that lasted 3 s adds to the backoff, so a peer that connects and dies at once is
    // not treated as a success. One that lasted 5 s or more clears it.
    if (died_at_birth)
        dial_guard::note_failure(s.devices.dial_backoff, ev.peer, s.clock->now());
    else
        dial_guard::clear(s.devices.dial_backoff, ev.peer);
    log()->info("session closed uuid={} graceful={} died_at_birth={} reconnect={}", uuid, ev.graceful, died_at_birth,
                reconnect);
}

asio::awaitable<void> on_version_mismatch(CoreState& s, events::IncomingVersionMismatch ev) {
    // One byte is all a "newer version" takes, and its words tell the user to update this
    // computer: only an address that a session came from this run (a peer that got through
    // the intro once) may say it; anyone else's claim is only logged.
    if (ev.version > qc::protocol_version) {
        // The values are searched, not the keys, because the event names an address and no peer.
        // on_session_up fills this map and on_session_closed removes the peer's entry.
        const bool known = std::ranges::any_of(s.devices.peer_addrs, [&](const auto& e) { return e.second == ev.ip; });
        if (!known) {
            log()->info("a newer protocol version claimed by {}, which never completed the intro — not shown version={}",
                        ev.ip.to_string(), ev.version);
            co_return;
        }
    }
    const auto now = s.clock->now();
    // Old entries are removed first, which keeps the map from growing without end and makes the
    // contains test below mean "told within the last 600 s". A suppressed notice does not renew
    // the time: after one at 0 s, an attempt at 300 s is silent and one at 700 s is shown.
    std::erase_if(s.pairing.version_notice_at, [&](const auto& e) { return now - e.second > version_notice_every; });
    if (s.pairing.version_notice_at.contains(ev.ip)) co_return;
    s.pairing.version_notice_at[ev.ip] = now;
    // The bare address is the fallback; if several rows share the address, the first one met gives
    // its name.
    std::string label = fmt::format("A computer at {}", ev.ip.to_string());
    for (const auto& [uuid, row] : s.devices.rows)
        if (row.address && row.address->address() == ev.ip) {
            label = fmt::format("'{}'", row.name);
            break;
        }
    const char* text = ev.version < qc::protocol_version
                           ? "runs an older Quillomare version and cannot connect — update Quillomare there"
                           : "runs a newer Quillomare version and cannot connect — update Quillomare on this computer";
    std::string line = fmt::format("{} {}", label, text);
    co_await hint(s, std::move(line));
}

}  // namespace quillomare::app::core::session_events

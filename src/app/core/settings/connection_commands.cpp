/*
 * Carries out the user's connection commands on the shared CoreState. connect and disconnect are
 * counterparts: one puts the peer on the list of those not to be dialled and the other takes it
 * off. forget_device starts with a disconnect and then removes the trust and the place in the
 * layout. resync_ui changes almost nothing and sends the present state again, piece by piece, for
 * a window that has none of it yet.
 */
#include "app/core/settings/connection_commands.h"

#include "app/core/devices/address_connect.h"
#include "app/core/arrangement/arrangement.h"
#include "app/core/settings/bridge.h"
#include "app/core/extend/extend_session.h"
#include "app/core/service/extend_availability.h"
#include "app/core/input/capture_edges.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/control.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/pairing/pairing.h"
#include "app/core/pairing/session_link.h"
#include "app/core/service/diagnostics.h"
#include "app/core/service/updates.h"
#include "app/core/settings/setup_checklist.h"
#include "app/core/base/state.h"
#include "app/core/transfers/transfers_handling.h"
#include "app/trust_store.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::connection_commands {
namespace {

constexpr std::string_view target = "quillomare_app::core::command";
qc::log::Logger log() { return qc::log::get(target); }

using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

asio::awaitable<void> send(CoreState& s, UiMessage msg) { co_await lifecycle::send_ui(s, std::move(msg)); }

}  // namespace

// Without a running discovery this does nothing and logs nothing. The call inside is the lifecycle
// function of the same name, not a recursion.
asio::awaitable<void> stop_discovery(CoreState& s) {
    if (!s.devices.discovery) co_return;
    lifecycle::stop_discovery(s);
    log()->info("discovery stopped");
}

asio::awaitable<void> resync_ui(CoreState& s) {
    UiMessage config{ui::Config{std::make_shared<const qc::Config>(s.settings)}};
    co_await send(s, std::move(config));
    co_await lifecycle::push_devices(s);
    co_await arrangement::push_layout(s);
    co_await setup_checklist::push_setup_items(s, true);
    co_await bridge::send_bridge_status(s);
    co_await address_connect::publish_own_addresses(s, true);
    UiMessage locked{ui::InputLocked{s.input.control.input_locked}};
    co_await send(s, std::move(locked));
    // The explanation comes from the capture object if there is one; without it the platform's
    // stored reason is shown.
    if (s.input.control.elevated_input) {
        const std::string note = s.input.platform.capture ? s.input.platform.capture->elevated_input_note()
                                                          : s.input.platform.unavailable_note;
        UiMessage banner{ui::PermissionBanner{note, false}};
        co_await send(s, std::move(banner));
    }
    // Stays empty when no computer is being controlled, and is sent even then, so that a window
    // showing an old name clears it.
    std::optional<std::pair<qc::Uuid, std::string>> controlled;
    if (const auto& peer = s.input.control.controlling) controlled.emplace(*peer, peer_display_name(s, *peer));
    UiMessage controlling{ui::Controlling{std::move(controlled)}};
    // The message that follows carries the current value, so no separate refresh is owed any more.
    s.input.control.controlling_ui_stale = false;
    co_await send(s, std::move(controlling));
    co_await extend_availability::push(s);
    co_await updates::push_auto_update_offered(s);
    co_await diagnostics::offer_crash_report(s);
    // Notices are offered by their own handling once it exists.
    if (!s.pairing.pending.empty()) {
        // Only the first waiting pairing is prompted for, and only if its device still has a row,
        // since the prompt is built from that row.
        const auto& [peer, pending] = *s.pairing.pending.begin();
        if (const auto* row = s.devices.rows.find(peer)) {
            UiMessage prompt{ui::PairingPrompt{*row, pairing::pairing_code(pending.handshake_hash)}};
            co_await send(s, std::move(prompt));
        }
    }
}

// Both marks are removed before dialling, so a peer the user had disconnected or that kept failing
// starts afresh.
asio::awaitable<void> connect(CoreState& s, qc::Uuid peer) {
    s.devices.dial_suppressed.erase(peer);
    s.devices.dial_backoff.erase(peer);
    co_await lifecycle::dial(s, peer, qc::DialIntent::Manual);
}

// The order matters: control spans and the extend session end first, while the peer can still be
// told, then the session leaves the map, and the Bye is the last thing sent on it. Without a
// session only the marks and a pending connection state are cleaned up.
asio::awaitable<void> disconnect(CoreState& s, qc::Uuid peer) {
    s.devices.dial_suppressed.insert(peer);
    // The user wanted this end, so the peer must not remain listed as lost.
    s.devices.lost_unexpectedly.erase(peer);
    // EdgeLeave is queued before the Bye below, so the peer hears the span end first.
    if (s.input.control.controlling == peer) control::end_controlling_span(s, true, std::nullopt);
    if (s.input.control.entry_edge && s.input.control.controller == peer) control::end_controlled_span(s);
    // ExtendStop goes out ahead of the Bye too.
    co_await extend_session::on_disconnect(s, peer);
    s.pairing.peer_caps.erase(peer);
    s.pairing.clock_samples.erase(peer);

    // Takes the session out of the map but keeps it alive in the node. From here lookups no longer
    // find the peer, while the parked messages, the transfer cancels and the Bye can still be sent
    // through the node.
    auto node = s.pairing.sessions.extract(peer);
    if (!node.empty()) {
        // What the input rule parked (the EdgeLeave above, say) goes out ahead of the Bye.
        for (auto& q = node.mapped().deferred; !q.empty(); q.pop_front())
            if (session_link::try_offer(node.mapped().session, q.front(), session_link::Queue::A) !=
                net::queue::SendResult::Sent)
                break;
        transfers::on_session_closed(s, peer);  // while the session can still carry the cancels
        session_link::send_bye(node.mapped().session, qc::ByeReason::UserDisconnected);
        node = {};  // dropping the handle ends the session's tasks and closes it
        control::forget_follow_peer(s, peer);
        capture_edges::arm_capture_edges(s);
        lifecycle::set_device_state(s.devices.rows, peer, lifecycle::DeviceState::Discovered);
        co_await lifecycle::push_devices(s);
        co_return;
    }
    const auto* row = s.devices.rows.find(peer);
    // A dial was under way but no session existed yet. The row goes back to Discovered so that it
    // does not show an attempt the user has called off; rows in other states stay as they are.
    if (row && (row->state == lifecycle::DeviceState::Connecting || row->state == lifecycle::DeviceState::Reconnecting)) {
        lifecycle::set_device_state(s.devices.rows, peer, lifecycle::DeviceState::Discovered);
        co_await lifecycle::push_devices(s);
    }
}

// Disconnecting first means the session is gone before the trust is. The peer also stays barred
// from automatic dialling until the user connects to it again.
asio::awaitable<void> forget_device(CoreState& s, qc::Uuid peer) {
    co_await disconnect(s, peer);
    const auto* row = s.devices.rows.find(peer);
    // A copy, because the name is needed after the waits below, when the row pointer may no longer
    // be valid.
    const std::string name = row ? row->name : std::string();
    // The store is written only if the peer was really in it.
    if (s.devices.trust.forget(peer)) trust_store::save_trust_store(s.devices.trust);
    lifecycle::set_trusted(s.devices.rows, peer, false);
    log()->info("device forgotten — trust revoked uuid={} name={}", peer.to_string(), name);
    // erase returns how many places were removed, so a peer that never had one causes no layout
    // commit.
    if (s.settings.layout.places.erase(peer) > 0) co_await arrangement::commit_layout(s);
    co_await lifecycle::push_devices(s);
    UiMessage hint{
        ui::Hint{fmt::format("Forgot '{}'. It can no longer connect until you pair with it again.", name), true}};
    co_await send(s, std::move(hint));
}

}  // namespace quillomare::app::core::connection_commands

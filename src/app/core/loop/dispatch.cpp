/*
 * Routes commands, events and peer packets to the code that owns their subject. handle_command and
 * handle_event try one type after another, and the first match ends the coroutine. A packet from
 * another computer arrives as a PeerPacket event and continues in handle_inbound, where it must
 * pass the session gate and then the sequence check before it is sorted by kind. Byes, feature
 * lists and arrangement packets are worked on here, directly in the shared CoreState; the rest is
 * handed on.
 */
#include "app/core/loop/dispatch.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/clipboard/clipboard.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/typed_connect.h"
#include "app/core/extend/extend_events.h"
#include "app/core/extend/extend_inbound.h"
#include "app/core/extend/extend_session.h"
#include "app/core/pairing/pairing.h"
#include "app/core/pairing/peer_events.h"
#include "app/core/pairing/session_events.h"
#include "app/core/service/diagnostics.h"
#include "app/core/service/diagnostics_report.h"
#include "app/core/service/rig.h"
#include "app/core/service/extend_availability.h"
#include "app/core/service/open_url.h"
#include "app/core/service/notices.h"
#include "app/core/service/updates.h"
#include "app/core/settings/connection_commands.h"
#include "app/core/settings/settings_commands.h"
#include "app/core/settings/setup_checklist.h"
#include "app/core/input/capture_edges.h"
#include "app/core/controlled/inbound_input.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/pairing/peer_tokens.h"
#include "app/core/pairing/support.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/layout.h"
#include "core/layout/edit.h"
#include "core/log.h"
#include "core/peer_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillomare::app::core::command {

// The command is taken by value and lives in the coroutine frame, so the pointers from get_if stay
// valid while an awaited handler is suspended.
asio::awaitable<void> handle_command(CoreState& state, Command command) {
    auto log = quillomare::core::log::get("quillomare_app::core::command");
    log->debug("command received cmd={}", debug_text(command));
    if (command.is<cmd::StartDiscovery>()) co_return co_await lifecycle::start_discovery(state);
    if (command.is<cmd::StopDiscovery>()) co_return co_await connection_commands::stop_discovery(state);
    if (command.is<cmd::ResyncUi>()) co_return co_await connection_commands::resync_ui(state);
    if (auto* c = command.get_if<cmd::Connect>()) co_return co_await connection_commands::connect(state, c->peer);
    if (auto* c = command.get_if<cmd::ConnectAddress>())
        co_return co_await typed_connect::connect_address(state, std::move(c->text));
    if (auto* c = command.get_if<cmd::Disconnect>()) co_return co_await connection_commands::disconnect(state, c->peer);
    if (auto* c = command.get_if<cmd::ForgetDevice>())
        co_return co_await connection_commands::forget_device(state, c->peer);
    if (auto* c = command.get_if<cmd::UpdateConfig>()) {
        // An update that carries no configuration ends quietly, without reaching the log line for
        // unhandled commands.
        if (c->config) co_return co_await settings_commands::update_config(state, std::move(*c->config));
        co_return;
    }
    if (auto* c = command.get_if<cmd::TrustDevice>()) co_return co_await pairing::decide(state, c->peer, c->accept);
    if (auto* c = command.get_if<cmd::PlaceDevice>())
        co_return co_await arrangement::place_device(state, c->peer, c->x, c->y);
    if (auto* c = command.get_if<cmd::UnplaceDevice>()) co_return co_await arrangement::unplace_device(state, c->peer);
    if (command.is<cmd::TidyLayout>()) co_return co_await arrangement::tidy_layout(state);
    if (auto* c = command.get_if<cmd::SetDeviceSettings>())
        co_return co_await settings_commands::set_device_settings(state, c->peer, c->settings);
    if (auto* c = command.get_if<cmd::SetupAction>())
        co_return co_await setup_checklist::setup_action(state, std::move(c->id));
    if (auto* c = command.get_if<cmd::SetWebBridge>()) co_return co_await settings_commands::set_web_bridge(state, c->on);
    if (auto* c = command.get_if<cmd::SetInputLock>()) co_return co_await settings_commands::set_input_lock(state, c->on);
    if (auto* c = command.get_if<cmd::OpenUrl>()) {
        open_url::open(std::move(c->url));
        co_return;
    }
    // Handlers called without co_await return void and have finished before the coroutine ends;
    // the awaited ones may suspend in between.
    if (auto* c = command.get_if<cmd::CancelTransfer>()) co_return transfers::cancel_transfer(state, c->peer, c->id);
    if (command.is<cmd::ShowLanded>()) co_return transfers::show_landed(state);
    if (command.is<cmd::CheckUpdates>()) co_return co_await updates::check_updates(state);
    if (command.is<cmd::SelfUpdate>()) co_return updates::self_update(state);
    if (auto* c = command.get_if<cmd::DismissNotice>()) co_return co_await notices::dismiss_notice(state, c->id);
    if (command.is<cmd::SendCrashReport>()) co_return diagnostics::send_crash_report(state);
    if (command.is<cmd::DismissCrashNotice>()) co_return diagnostics::dismiss_crash_notice(state);
    if (auto* c = command.get_if<cmd::DiagReport>())
        co_return diagnostics::diag_report(state, c->include_peers, std::move(c->reply));
    if (auto* c = command.get_if<cmd::Rig>())
        co_return co_await rig::run_verb(state, std::move(c->verb), std::move(c->arg), std::move(c->reply));
    if (auto* c = command.get_if<cmd::ExtendStart>()) co_return co_await extend_session::start_host(state, c->peer);
    if (auto* c = command.get_if<cmd::ExtendStop>()) co_return co_await extend_session::stop_by_user(state, c->peer);
    if (auto* c = command.get_if<cmd::SetExtendCapable>())
        co_return co_await extend_availability::set_capable(state, c->capable);
    // Every command's effect lives with its subject (connections and trust, settings and
    // input, the setup checklist, links and diagnostics, the arrangement, updates and
    // notices, transfers). Those not built in this build are dropped here.
    log->debug("command not handled in this build cmd={}", command.name());
    co_return;
}

}  // namespace quillomare::app::core::command

namespace quillomare::app::core::events {

// This coroutine owns the event, and a matched branch moves the contents into its handler. What is
// needed after such a move has to be copied out before it.
asio::awaitable<void> handle_event(CoreState& state, CoreEvent event) {
    if (auto* e = event.get_if<SessionUp>()) {
        // A session that answers a pending connect-by-address request reports to it once the
        // gate has decided, whatever it decided.
        const auto peer = e->intro.uuid;
        const auto initiated_by_us = e->initiated_by_us;
        const auto addr = e->addr;
        // Must run while the event is still whole: the next line moves it away, and
        // after_session_up then works from the three copies.
        typed_connect::record_typed_dial(state, *e);
        co_await session_events::on_session_up(state, std::move(*e));
        co_return co_await typed_connect::after_session_up(state, peer, initiated_by_us, addr);
    }
    if (auto* e = event.get_if<DialFailed>()) co_return co_await session_events::on_dial_failed(state, std::move(*e));
    if (auto* e = event.get_if<SessionClosed>())
        co_return co_await session_events::on_session_closed(state, std::move(*e));
    if (auto* e = event.get_if<IncomingVersionMismatch>())
        co_return co_await session_events::on_version_mismatch(state, std::move(*e));
    if (auto* e = event.get_if<Rtt>()) co_return co_await peer_events::on_rtt(state, std::move(*e));
    if (auto* e = event.get_if<PeerPing>()) co_return co_await peer_events::on_peer_ping(state, std::move(*e));
    // The sender is the identity the event carries, not something read out of the packet.
    // handle_inbound takes both by value, so they last through its suspensions.
    if (auto* e = event.get_if<PeerPacket>())
        co_return co_await inbound::handle_inbound(state, e->peer, std::move(e->packet));
    if (auto* e = event.get_if<AddressResolved>())
        co_return co_await typed_connect::on_address_resolved(state, std::move(*e));
    if (auto* e = event.get_if<AddressDialResult>())
        co_return co_await typed_connect::on_address_dial_result(state, std::move(*e));
    if (auto* e = event.get_if<TransferProgress>()) co_return transfers::on_progress(state, std::move(*e));
    if (auto* e = event.get_if<OutgoingTransferDone>())
        co_return co_await transfers::on_outgoing_done(state, std::move(*e));
    if (auto* e = event.get_if<IncomingTransferDone>()) co_return transfers::on_incoming_done(state, std::move(*e));
    if (auto* e = event.get_if<DropFinished>()) co_return transfers::on_drop_finished(state, std::move(*e));
    // Tested on the whole event, which is still intact because no earlier branch matched, and then
    // moved on in one piece.
    if (extend_events::is_extend_event(event)) co_return co_await extend_events::handle_event(state, std::move(event));
    if (auto* e = event.get_if<CrashReportResult>())
        co_return co_await diagnostics::on_crash_report_result(state, std::move(*e));
    if (auto* e = event.get_if<UpdateCheckResult>()) co_return co_await updates::on_update_check_result(state, std::move(*e));
    if (auto* e = event.get_if<StartupUpdateCheckResult>())
        co_return co_await updates::on_startup_update_check_result(state, std::move(*e));
    if (auto* e = event.get_if<UpdateProgress>()) co_return co_await updates::on_update_progress(state, std::move(*e));
    if (auto* e = event.get_if<UpdateFinished>()) co_return co_await updates::on_update_finished(state, std::move(*e));
    if (auto* e = event.get_if<NoticesResult>()) co_return co_await notices::on_notices_result(state, std::move(*e));
    // Each variant's handling lives with its own subject (sessions and pairing, pings,
    // extended display, transfers, updates); until a subject is built its events are
    // dropped here, releasing what they own.
    quillomare::core::log::get("quillomare_app::core::events")
        ->debug("event not handled in this build event={}", event.name());
    co_return;
}

}  // namespace quillomare::app::core::events

namespace quillomare::app::core::inbound {
namespace {

namespace ql = quillomare::core::layout;
namespace p = quillomare::core::packet;

qc::log::Logger log() { return qc::log::get(log_target); }

// DesktopChanged and LayoutSync are ignored unless capture, injector and screens are all present.
// Adopting an arrangement arms the capture edges again and needs this computer's own desktop size.
bool holds_platform_objects(const CoreState& s) {
    return s.input.platform.capture && s.input.platform.injector && s.input.platform.screens;
}

// Features are logged with their text cleaned and cut, as the greeting's packet text is.
constexpr std::size_t max_logged_features = 200;

std::string join(const std::vector<std::string>& v) {
    std::string out;
    // The comma depends on the text so far: {"a", "b"} gives "a,b", and an empty list gives an
    // empty text.
    for (const auto& t : v) out += (out.empty() ? "" : ",") + t;
    return out;
}

void on_bye(CoreState& s, const qc::Uuid& sender, const p::Bye& bye) {
    auto lifecycle_log = qc::log::get(lifecycle::log_target);
    if (bye.reason == qc::ByeReason::UserDisconnected)
        lifecycle_log->info("peer disconnected us — not dialing back from={}", sender.to_string());
    else
        lifecycle_log->info("peer does not auto-connect — not dialing it again from={}", sender.to_string());
    // Both reasons lead here; only the log text differs. The peer goes onto the suppressed list
    // and off the unexpectedly lost one, so its leaving counts as intended and not as a loss to
    // recover from. The session itself is not closed here.
    s.devices.dial_suppressed.insert(sender);
    s.devices.lost_unexpectedly.erase(sender);
}

asio::awaitable<void> on_desktop_changed(CoreState& s, const qc::Uuid& sender, const p::DesktopChanged& dc) {
    // The size is adjusted before it is compared, so the layout stores what size_or_default
    // returns and not the raw numbers from the packet.
    const auto size = ql::size_or_default(dc.desktop.w, dc.desktop.h);
    auto& layout = s.settings.layout;
    auto it = layout.places.find(sender);
    // A peer without a place in the arrangement has nothing to resize, and its report does not
    // give it one.
    if (it == layout.places.end()) co_return;
    constexpr double eps = 0x1p-52;
    // The tolerance is 2^-52, so for sizes of 2 and above this is plain equality. A repeated
    // report stops here, before the arrangement is worked out and committed again.
    if (std::fabs(it->second.w - size.w) <= eps && std::fabs(it->second.h - size.h) <= eps) co_return;
    it->second.w = size.w;
    it->second.h = size.h;
    // A new size can cover a neighbour or open a gap: a screen at x = 0 growing from 1920 to 2560
    // wide overlaps one placed at 1920. Overlaps are resolved before gaps are closed, both on a
    // copy, and write_back carries the result into the stored layout.
    auto copy = ql::retain_present(layout, arrangement::present_machines(s));
    ql::edit::resolve_overlaps(copy, s.own_uuid);
    ql::close_gaps(copy, s.own_uuid);
    arrangement::write_back(layout, copy);
    log()->info("peer reported its desktop size from={} w={} h={}", sender.to_string(), size.w, size.h);
    co_await arrangement::commit_layout(s);
}

asio::awaitable<void> on_layout_sync(CoreState& s, const qc::Uuid& sender, const p::LayoutSync& sync) {
    const qc::Layout incoming = incoming_layout(sync);
    auto& current = s.settings.layout;
    // There are three outcomes: an incoming arrangement that supersedes ours is adopted, one that
    // ours supersedes is answered with ours, and when neither holds nothing is done. That last
    // case lets two computers that already agree fall silent.
    if (ql::supersedes(incoming, current)) {
        current = incoming;
        log()->info("adopted the peer's arrangement from={} revision={} edited_by={}", sender.to_string(),
                    incoming.revision, incoming.edited_by.to_string());
        auto present = arrangement::present_machines(s);
        // The sender is added explicitly, so its place is kept for the repair below even if
        // present_machines does not list it.
        present.insert(sender);
        auto copy = ql::retain_present(current, present);
        const auto own = arrangement::own_desktop_size(s);
        // The adopted arrangement carries the peer's record of this computer's size. The actual
        // size replaces it before gaps are closed, because whether two screens touch depends on
        // their sizes.
        ql::set_screen_size(copy, s.own_uuid, own.w, own.h, sender);
        const auto moved = ql::close_gaps(copy, s.own_uuid);
        arrangement::write_back(current, copy);
        // The count decides only whether this is logged; the repaired copy is written back either
        // way.
        if (moved > 0) log()->info("re-attached machines stranded by the adopted arrangement");
        // A failed save does not undo the adoption: the arrangement stays in memory and is still
        // used and pushed below.
        if (auto saved = s.services->save_config(s.settings); !saved)
            log()->warn("saving the adopted arrangement failed: {}", saved.error());
        // Comes after write_back, so the edges are armed for the repaired places and not for those
        // received.
        capture_edges::arm_capture_edges(s);
        co_await arrangement::push_layout(s);
        co_await lifecycle::push_devices(s);
    } else if (ql::supersedes(current, incoming)) {
        // Answering with ours gives the peer the chance to adopt it by the same comparison, so the
        // two converge whichever side speaks first.
        log()->debug("peer's arrangement is stale — sending ours from={}", sender.to_string());
        arrangement::send_layout(s, sender);
    }
}

// Starting a file drag counts as a transfer packet too. A kind not listed here falls through to
// the later tests in handle_inbound.
bool is_transfer_packet(const qc::Packet& packet) {
    switch (packet.kind()) {
        case qc::PacketKind::TransferOffer:
        case qc::PacketKind::TransferAccept:
        case qc::PacketKind::TransferReject:
        case qc::PacketKind::TransferChunk:
        case qc::PacketKind::TransferAck:
        case qc::PacketKind::TransferDone:
        case qc::PacketKind::TransferCancel:
        case qc::PacketKind::FileDragStart: return true;
        default: return false;
    }
}

}  // namespace

// These kinds pass the gate in handle_inbound before the sender has an entry in the session map. A
// kind added here is therefore accepted from a peer that has not been through pairing, and its
// handler must expect that.
bool is_greeting_or_liveness(const qc::Packet& packet) {
    switch (packet.kind()) {
        case qc::PacketKind::Hello:
        case qc::PacketKind::Welcome:
        case qc::PacketKind::Features:
        case qc::PacketKind::Ping:
        case qc::PacketKind::Pong:
        case qc::PacketKind::Goodbye:
        case qc::PacketKind::Bye: return true;
        default: return false;
    }
}

qc::Layout incoming_layout(const qc::packet::LayoutSync& sync) {
    qc::Layout layout;
    // The revision is clamped while the layout is built, so supersedes never compares the raw
    // number from the packet.
    layout.revision = arrangement::clamp_revision(sync.revision);
    layout.edited_by = sync.edited_by;
    // The cap bounds both the loop and the map, however long the peer's list is. Skipped places
    // still use up their turn: with a cap of 3, a list of good, degenerate, good, good yields two
    // places.
    const std::size_t n = std::min(sync.places.size(), max_layout_places);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& lp = sync.places[i];
        const qc::Place place{lp.x, lp.y, lp.w, lp.h};
        if (ql::is_degenerate(place)) continue;
        // Assignment, so a uuid listed twice ends up with its last usable place.
        layout.places[lp.uuid] = place;
    }
    return layout;
}

asio::awaitable<void> handle_inbound(CoreState& s, qc::Uuid sender, qc::Packet packet) {
    if (!s.pairing.sessions.contains(sender) && !is_greeting_or_liveness(packet)) {
        log()->debug("packet from a peer that has not passed the pairing gate — dropped from={} kind={}",
                     sender.to_string(), qc::packet_kind_name(static_cast<std::uint8_t>(packet.kind())));
        co_return;
    }
    // Placed after the gate, so a packet dropped there does not reach the sequence check. A
    // refused packet ends here with no reply.
    if (!accept_sequence(s, sender, packet)) co_return;
    // Extended-display packets leave before the chain below, which runs at most one branch and so
    // can move the packet into its handler.
    if (extend_inbound::is_extend_packet(packet)) co_return co_await extend_inbound::handle_packet(s, sender, std::move(packet));
    if (const auto* bye = packet.get_if<p::Bye>()) {
        on_bye(s, sender, *bye);
    } else if (const auto* f = packet.get_if<p::Features>()) {
        // Logged when the list changes: a peer that repeats its list (or floods it) adds nothing.
        auto kept = peer_tokens::kept_tokens(f->features);
        // try_emplace creates an empty list for a sender not seen before. Without fresh, a first
        // report that is itself empty would compare equal to that new entry and not be logged.
        auto [known, fresh] = s.pairing.peer_caps.try_emplace(sender);
        if (fresh || known->second != kept) {
            log()->info("peer features from={} features={}", sender.to_string(),
                        qc::clean_peer_text(join(kept), max_logged_features));
            known->second = std::move(kept);
        }
        // The receiver of an extended display follows the peer's wish about its statistics.
        if (s.extend && !s.extend->host() && s.extend->peer == sender) {
            // Read from the map because kept has been moved from if the list changed. The message
            // is sent for each Features packet from this peer, changed or not, so the display also
            // learns when the token has gone.
            const auto& tokens = s.pairing.peer_caps[sender];
            const bool hidden = std::ranges::find(tokens, support::hide_stats_overlay_token) != tokens.end();
            co_await lifecycle::send_ui(s, lifecycle::UiMessage{lifecycle::ui::ReceiverStatsHidden{hidden}});
        }
    } else if (const auto* dc = packet.get_if<p::DesktopChanged>()) {
        if (holds_platform_objects(s)) co_await on_desktop_changed(s, sender, *dc);
    } else if (const auto* sync = packet.get_if<p::LayoutSync>()) {
        if (holds_platform_objects(s)) co_await on_layout_sync(s, sender, *sync);
    } else if (is_transfer_packet(packet)) {
        transfers::handle_transfer_packet(s, sender, std::move(packet));
    } else if (const auto* request = packet.get_if<p::DiagRequest>()) {
        diagnostics::on_diag_request(s, sender, *request);
    } else if (auto* reply = packet.get_if<p::DiagReply>()) {
        diagnostics::on_diag_reply(s, sender, std::move(*reply));
    } else if (clipboard::is_clipboard_packet(packet)) {
        clipboard::handle_clipboard_packet(s, sender, packet);
    } else if (!co_await handle_input_packet(s, sender, packet)) {
        // Reached only after handle_input_packet has declined the packet. That call gets it
        // without a move, so its kind can still be read for the log.
        log()->debug("packet not handled in this build from={} kind={}", sender.to_string(),
                     qc::packet_kind_name(static_cast<std::uint8_t>(packet.kind())));
    }
}

}  // namespace quillomare::app::core::inbound

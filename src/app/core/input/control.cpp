/*
 * Moves keyboard and mouse control between this computer and its peers. Outbound,
 * start_controlling takes the capture and transfer_to_remote opens the span by setting
 * `controlling`; hand_off_control changes its target and end_controlling_span closes it. Inbound,
 * end_controlled_span clears what a controlling peer left behind, and release_peer_control closes
 * both kinds for one peer. The edges and the keyboard follow are refreshed after `controlling` or
 * `entry_edge` has changed, because the edges are worked out from that state.
 */
#include "app/core/input/control.h"

#include "app/core/input/capture_edges.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/hotkeys.h"
#include "app/core/input/keyboard.h"
#include "app/core/controlled/local_hand.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/log.h"

namespace quillomare::app::core::control {
namespace {

using lifecycle::UiMessage;
namespace ui = lifecycle::ui;
using keyboard::SendMode;

qc::log::Logger log() { return qc::log::get(log_target); }

void clear_chord_state(ControlState& c) {
    c.double_tap = {};
    c.local_mods = {};
}

// With nothing controlled the peer stays empty, which tells the windows that control is at home.
UiMessage controlling_message(const CoreState& s) {
    std::optional<std::pair<qc::Uuid, std::string>> peer;
    if (s.input.control.controlling) peer.emplace(*s.input.control.controlling, peer_display_name(s, *s.input.control.controlling));
    return UiMessage{ui::Controlling{std::move(peer)}};
}

// Stops at 0 instead of wrapping around: 120 and 100 give 20, but a counter that restarted, say 5
// against 100, gives 0 and not a huge number.
std::uint64_t minus(std::uint64_t now, std::uint64_t base) { return now > base ? now - base : 0; }

}  // namespace

std::optional<std::vector<std::filesystem::path>> carried_paths(const std::optional<platform::input::HarvestedDrag>& drag) {
    if (!drag || drag->entries.empty()) return std::nullopt;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : drag->entries) paths.emplace_back(e.path);
    return paths;
}

asio::awaitable<void> start_controlling(CoreState& s, qc::Uuid peer, qc::Edge edge, double position, CrossingDrag drag) {
    auto capture = s.input.platform.capture;
    if (!capture) co_return;
    // A caller that has already looked for a drag passes its result with `looked` set; otherwise
    // the drag is detected here, before the capture starts.
    if (!drag.looked) drag = CrossingDrag{true, capture->detect_drag_at_crossing()};
    // A local drag holds the pointer grab: it is ended before the capture takes the grabs.
    const bool carried = carried_paths(drag.drag).has_value();
    if (carried) capture->cancel_local_drag();
    // On failure `controlling` is still unset, so no span has to be undone. Clearing `edge_armed`
    // and showing the banner is all that remains.
    if (auto started = capture->start_capture(capture_sink(s)); !started) {
        log()->warn("input capture failed: {}", started.error().to_string());
        s.input.control.edge_armed = false;
        co_await warn_elevated_input(s);
        co_return;
    }
    co_await transfer_to_remote(s, peer, edge, position, std::move(drag.drag), carried);
}

asio::awaitable<void> transfer_to_remote(CoreState& s, qc::Uuid peer, qc::Edge edge, double position,
                                         std::optional<platform::input::HarvestedDrag> drag, bool local_drag_ended) {
    auto& c = s.input.control;
    // Queued ahead of the drag's own traffic, so the peer is offered the crossing before the files
    // that travel with it.
    keyboard::send_input_packet(s, peer, qc::Packet{qc::packet::EdgeEnter{0, edge, position}}, SendMode::Parkable);
    if (auto paths = carried_paths(drag)) {
        // The local drag ends here without a drop; the files travel and drop over there.
        if (s.input.platform.capture && !local_drag_ended) s.input.platform.capture->cancel_local_drag();
        if (auto id = transfers::start_drag_crossing(s, peer, std::move(paths)))
            s.transfers.crossed_drag = transfers::CrossedDrag{peer, *id};
    }
    // Must precede the edge refresh below, which hands over no edges while a peer is controlled.
    // The key count and the hook statistics are set to a baseline here so that the end of the span
    // can log the difference.
    c.controlling = peer;
    c.keys_sent = 0;
    c.hook_stats_base = s.input.platform.capture ? s.input.platform.capture->hook_stats() : std::nullopt;
    keyboard::set_focus_held(s, false);
    sync_keyboard_follow(s);
    capture_edges::refresh_capture_edges(s);
    clear_chord_state(c);

    UiMessage msg = controlling_message(s);
    // Cleared before the wait, so the tick does not offer a message that is already on its way.
    c.controlling_ui_stale = false;
    co_await lifecycle::send_ui(s, std::move(msg));
    if (!c.controlling_notice_shown) {
        c.controlling_notice_shown = true;
        s.services->show_notification("Controlling another computer",
                                      "Double-tap Ctrl to bring your mouse back to this computer.");
    }
    log()->info("control transferred to remote target={} edge={} position={}", peer.to_string(), qc::edge_name(edge),
                position);
}

void end_controlling_span(CoreState& s, bool tell_peer, std::optional<platform::input::Point> point) {
    auto& c = s.input.control;
    // Makes a second call harmless: without an open span nothing is sent, warped or logged.
    if (!c.controlling) return;
    const qc::Uuid peer = *c.controlling;
    if (auto& capture = s.input.platform.capture)
        if (auto r = capture->stop_capture_at(point); !r) log()->warn("input capture stop failed: {}", r.error().to_string());
    // At once after the release: the person's first moves at home go on from where the
    // pointer came back. Placed after the bookkeeping below, on a busy machine it landed a
    // good part of a second later and undid them (a press there hit the edge instead).
    if (point && s.input.platform.injector)
        if (auto moved = s.input.platform.injector->move_to(point->x, point->y); !moved)
            log()->warn("warp on return failed: {}", moved.error().to_string());
    if (tell_peer)
        keyboard::send_input_packet(s, peer, qc::Packet{qc::packet::EdgeLeave{0, 0.5}}, SendMode::Parkable);

    c.edge_armed = false;
    // Has to come before the postponed re-arm, since arm_capture_edges would otherwise find a
    // controlled peer and postpone it again.
    c.controlling.reset();
    s.input.motion.sum_x = s.input.motion.sum_y = 0.0;
    if (std::exchange(c.edges_rearm_pending, false)) capture_edges::arm_capture_edges(s);
    c.out_mods = 0;
    c.held_keys.clear();
    c.held_keys_target.reset();
    capture_edges::refresh_capture_edges(s);
    clear_chord_state(c);
    keyboard::set_focus_held(s, true);
    sync_keyboard_follow(s);

    // Offered, not awaited: a stalled UI must not hold the span open. What it misses is
    // offered again on the next tick, so the window never goes on showing a span that ended.
    c.controlling_ui_stale = !lifecycle::offer_ui(s, controlling_message(s));

    const auto sent = std::exchange(c.keys_sent, 0);
    const auto base = std::exchange(c.hook_stats_base, std::nullopt);
    // The hook figures need a reading from both ends of the span. If either is absent, the log
    // falls back to the number of keys sent.
    const auto now = s.input.platform.capture ? s.input.platform.capture->hook_stats() : std::nullopt;
    if (s.input.platform.capture && base && now)
        log()->info("controlling span ended — keyboard sent={} hook_seen={} hook_fwd={} hook_refreshes={}", sent,
                    minus(now->seen, base->seen), minus(now->forwarded, base->forwarded),
                    minus(now->refreshes, base->refreshes));
    else
        log()->info("controlling span ended — keyboard sent={}", sent);
    log()->info("control returned to local target={}", peer.to_string());
}

// Changes the target within an open span. The capture keeps running, and `keys_sent` and
// `hook_stats_base` are left alone, so the totals logged at the end cover the whole chain. Motion
// sums are zeroed so that movement gathered for the last peer does not count towards the new one.
// `local_mods` is kept, unlike at the start or end of a span.
asio::awaitable<void> hand_off_control(CoreState& s, qc::Uuid to, qc::Edge edge, double position) {
    auto& c = s.input.control;
    s.input.motion.sum_x = s.input.motion.sum_y = 0.0;
    keyboard::send_input_packet(s, to, qc::Packet{qc::packet::EdgeEnter{0, edge, position}}, SendMode::Parkable);
    c.controlling = to;
    c.double_tap = {};
    capture_edges::refresh_capture_edges(s);
    log()->info("control chain handed off to={}", to.to_string());
    UiMessage msg = controlling_message(s);
    c.controlling_ui_stale = false;
    co_await lifecycle::send_ui(s, std::move(msg));
}

void end_controlled_span(CoreState& s) {
    auto& c = s.input.control;
    // An entry edge is what marks a controlled span as open for release_peer_control, so clearing
    // it closes the span.
    c.entry_edge.reset();
    c.crossing_deferred_since.reset();
    const auto tally = std::exchange(c.key_tally, KeyTally{});
    if (tally.text + tally.downs + tally.dropped + tally.bare_ups != 0)
        log()->info("controlled span ended — keyboard tally text={} downs={} dropped={} bare_ups={}", tally.text,
                    tally.downs, tally.dropped, tally.bare_ups);
    keyboard::set_focus_held(s, false);
    c.key_repeat.reset();
    c.local_anchor.reset();
    c.anchor_ms = 0;
    const auto& injector = s.input.platform.injector;
    // The tracker starts over from the injector's present count of pointer moves, or from 0
    // without an injector, so moves injected during the span are already accounted for.
    c.local_hand_tracker =
        LocalHandTracker::starting_at(std::nullopt, now_unix_ms(s), injector ? injector->pointer_moves_done() : 0);
    c.motion_held_back = false;
    local_hand::set_local_hand(s, false);
    c.edge_armed = false;
    if (s.input.platform.capture && s.input.platform.injector) {
        auto& inj = *s.input.platform.injector;
        // A live native drag depends on held input, so the release that keeps the drag is chosen
        // while one runs.
        auto r = s.input.platform.capture->native_drag_live() ? inj.release_held_keep_drag() : inj.release_held();
        if (!r) log()->warn("releasing held input failed: {}", r.error().to_string());
    }
    c.inbound_mods = 0;
    c.injected_held.clear();
    c.stalled_keys.clear();
    capture_edges::refresh_capture_edges(s);
    sync_keyboard_follow(s);
}

// The two checks are independent, and both spans can be closed in one call. The entry edge is
// tested too because `controller` is not cleared when a controlled span ends. The peer is not
// told.
void release_peer_control(CoreState& s, const qc::Uuid& peer) {
    if (s.input.control.controlling == peer) end_controlling_span(s, false, std::nullopt);
    if (s.input.control.entry_edge && s.input.control.controller == peer) end_controlled_span(s);
}

asio::awaitable<void> warn_elevated_input(CoreState& s) {
    auto& capture = s.input.platform.capture;
    // The flag means the banner is up, so repeated failures do not send it again.
    if (s.input.control.elevated_input) co_return;
    if (!capture || !s.input.platform.injector || !s.input.platform.screens) {
        // A desktop whose input cannot be shared at all says so in the window too.
        if (s.input.platform.unavailable_note.empty()) co_return;
        s.input.control.elevated_input = true;
        UiMessage banner{ui::PermissionBanner{s.input.platform.unavailable_note, false}};
        co_await lifecycle::send_ui(s, std::move(banner));
        co_return;
    }
    if (capture->reaches_elevated()) co_return;
    s.input.control.elevated_input = true;
    UiMessage banner{ui::PermissionBanner{capture->elevated_input_note(), false}};
    co_await lifecycle::send_ui(s, std::move(banner));
}

asio::awaitable<void> clear_elevated_banner(CoreState& s) {
    auto& capture = s.input.platform.capture;
    // Without a capture object the flag stays set, so a banner about unavailable input is not
    // withdrawn here.
    if (!s.input.control.elevated_input || !capture || !capture->reaches_elevated()) co_return;
    s.input.control.elevated_input = false;
    UiMessage banner{ui::PermissionBanner{std::string(), true}};
    co_await lifecycle::send_ui(s, std::move(banner));
    log()->info("input-capture permission granted");
    // Arming may have failed for want of the permission, so it is tried again now.
    hotkeys::arm_hotkeys(s);
}

void resend_controlling_state(CoreState& s) {
    if (!s.input.control.controlling_ui_stale) return;
    // The message is built from the present state, so a late offer shows where control is now. If
    // it is refused again, the flag stays set for the next try.
    if (lifecycle::offer_ui(s, controlling_message(s))) s.input.control.controlling_ui_stale = false;
}

}  // namespace quillomare::app::core::control

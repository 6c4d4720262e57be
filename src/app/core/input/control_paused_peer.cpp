/*
 * Tracks whether the controlled peer's own user has taken the pointer there, tells the UI, and
 * gives up control when that lasts. note_peer_local_hand records the start and end of a pause, and
 * check_peer_paused acts on it each input tick. An offer the UI refuses is kept in
 * peer_paused_unsent for resend_peer_paused.
 */
#include "app/core/input/control_paused_peer.h"

#include "app/core/devices/lifecycle.h"
#include "app/core/input/control.h"
#include "app/core/controlled/local_hand.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/base/ui_message.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::control {
namespace {

void offer_peer_paused(CoreState& s, const qc::Uuid& peer, bool held) {
    lifecycle::UiMessage msg{lifecycle::ui::PeerPaused{peer, lifecycle::device_label(s.devices.rows, peer), held}};
    // Offered, not awaited; a report the UI had no room for is offered again next tick, so
    // the window never goes on showing a pause that ended.
    if (lifecycle::offer_ui(s, std::move(msg)))
        s.input.control.peer_paused_unsent.reset();
    else
        s.input.control.peer_paused_unsent.emplace(peer, held);
}

}  // namespace

void note_peer_local_hand(CoreState& s, const qc::Uuid& peer, bool held) {
    auto& paused = s.input.control.peer_paused;
    // A repeated report keeps the first start time, otherwise the pause could never grow old
    // enough to release control. An end reported for a peer other than the paused one is ignored.
    if (held && paused && paused->first == peer) return;
    if (!held && (!paused || paused->first != peer)) return;
    if (held)
        paused.emplace(peer, s.clock->now());
    else
        paused.reset();
    qc::log::get(log_target)->info("controlled peer's local hand — stream paused there = {} (F-02) peer={} held={}",
                                   held, peer.to_string(), held);
    offer_peer_paused(s, peer, held);
}

void check_peer_paused(CoreState& s) {
    auto& c = s.input.control;
    if (!c.peer_paused) return;
    // A copy, because note_peer_local_hand resets peer_paused while the id is still in use.
    const auto [peer, since] = *c.peer_paused;
    if (c.controlling != peer) {
        note_peer_local_hand(s, peer, false);
        return;
    }
    const auto now = s.clock->now();
    // Both must hold: the pause has lasted long enough, and the user here has been quiet. Someone
    // still moving the mouse here keeps control.
    if (now - since < paused_release_after || now - c.last_local_input < paused_quiet) return;
    qc::log::get(log_target)
        ->info("peer's local hand kept the pointer — auto-releasing control (F-02/ADR-188) peer={} held_secs={}",
               peer.to_string(), paused_release_after.count());
    // The limit applies to the notification only; control is released either way.
    if (!c.last_takeover_notice || now - *c.last_takeover_notice >= local_hand::takeover_notice_every) {
        c.last_takeover_notice = now;
        s.services->show_notification(
            "Quillomare", fmt::format("Released control of {} — its user kept using the mouse.",
                                      lifecycle::device_label(s.devices.rows, peer)));
    }
    end_controlling_span(s, true, std::nullopt);
    note_peer_local_hand(s, peer, false);
}

void resend_peer_paused(CoreState& s) {
    // Copied, since offer_peer_paused resets the stored value on success while holding a reference
    // to the id.
    if (const auto unsent = s.input.control.peer_paused_unsent) offer_peer_paused(s, unsent->first, unsent->second);
}

}  // namespace quillomare::app::core::control

/*
 * Handles both ends of a local hand taking over. On the controlled computer, hand_active judges
 * from the last detection and set_local_hand tells the peers. On the controlling one,
 * note_peer_local_hand records the pause and offers it to the UI.
 */
#include "app/core/input/local_hand.h"

#include "app/core/devices/lifecycle_state.h"
#include "app/core/input/control.h"
#include "app/core/input/keyboard.h"
#include "app/core/loop/ui_message.h"
#include "app/core/loop/state.h"
#include "core/log.h"

#include <vector>

namespace quillomare::app::core::local_hand {

bool hand_active(const CoreState& s) {
    const auto& c = s.input.control;
    const auto detected = c.local_hand_tracker.detected_ms;
    if (!c.controlled() || detected == 0) return false;
    const auto now = lifecycle::now_unix_ms(s);
    // The first test keeps the unsigned subtraction from wrapping when the clock has gone back.
    if (now < detected || now - detected > hand_active_ms) return false;
    const auto& capture = s.input.platform.capture;
    return capture && !capture->native_drag_live() && !capture->left_button_down();
}

void set_local_hand(CoreState& s, bool held) {
    auto& c = s.input.control;
    if (c.local_hand == held) return;
    c.local_hand = held;
    qc::log::get(log_target)->info("local-hand arbitration transition — broadcasting PointerHeld (F-02) held={}", held);
    // The ids are copied out first, so no packet is sent while the session map is being iterated.
    std::vector<qc::Uuid> peers;
    for (const auto& [peer, session] : s.pairing.sessions) peers.push_back(peer);
    const std::optional<qc::Uuid> by = held ? std::optional<qc::Uuid>{s.own_uuid} : std::nullopt;
    for (const auto& peer : peers)
        keyboard::send_input_packet(s, peer, qc::Packet{qc::packet::PointerHeld{0, by}}, keyboard::SendMode::Parkable);
}

}  // namespace quillomare::app::core::local_hand

namespace quillomare::app::core::control {

void note_peer_local_hand(CoreState& s, const qc::Uuid& peer, bool held) {
    auto& paused = s.input.control.peer_paused;
    // A repeated report keeps the time at which the pause began.
    if (held && paused && paused->first == peer) return;
    // One pause is kept at a time, so a release from a peer other than the paused one must not end
    // it.
    if (!held && (!paused || paused->first != peer)) return;
    if (held)
        paused.emplace(peer, s.clock->now());
    else
        paused.reset();
    qc::log::get(log_target)->info("controlled peer's local hand — stream paused there = {} (F-02) peer={} held={}",
                                   held, peer.to_string(), held);
    const auto* row = s.devices.rows.find(peer);
    lifecycle::UiMessage msg{lifecycle::ui::PeerPaused{peer, row ? row->name : std::string("the other computer"), held}};
    (void)lifecycle::offer_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::control

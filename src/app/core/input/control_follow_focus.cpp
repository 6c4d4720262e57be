/*
 * Keeps the platform's key forwarding in step with the shared control state. sync_keyboard_follow
 * works out afresh whether forwarding is wanted and calls the platform only when that differs from
 * keyboard_forward_armed, so it can be called after any change that bears on it.
 */
#include "app/core/input/control_follow_focus.h"

#include "app/core/input/control.h"
#include "app/core/input/keyboard_forwarding.h"
#include "app/core/input/keyboard_key_state.h"
#include "app/core/input/keyboard.h"
#include "app/core/input/keyboard_follow_focus.h"
#include "app/core/input/keyboard_peer_input.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <fmt/ranges.h>

namespace quillomare::app::core::control {

std::optional<qc::Uuid> keyboard_follow_target(const CoreState& s) {
    if (s.input.control.focus_peer) return s.input.control.focus_peer;
    if (s.pairing.sessions.size() == 1) return s.pairing.sessions.begin()->first;
    return std::nullopt;
}

void sync_keyboard_follow(CoreState& s) {
    auto& c = s.input.control;
    const auto& capture = s.input.platform.capture;
    const bool wanted = capture && s.settings.share_keyboard && keyboard_follow_target(s) && !c.controlled() &&
                        !c.focus_held && !c.controlling && capture->supports_keyboard_follow();
    if (wanted == c.keyboard_forward_armed) return;
    auto done = wanted ? capture->set_keyboard_forward(capture_sink(s)) : capture->set_keyboard_forward(std::nullopt);
    if (!done) {
        qc::log::get(log_target)->debug("keyboard-forward not armed: {}", done.error().to_string());
        return;
    }
    // Set only after the platform accepted the change; after a failure the flag still differs from
    // what is wanted, so the next call tries again.
    c.keyboard_forward_armed = wanted;
    qc::log::get(log_target)
        ->info("follow-focus keyboard forwarding={} active_peer={}", wanted,
               c.focus_peer ? c.focus_peer->to_string() : std::string("none"));
    if (!wanted) keyboard::end_keyboard_forward(s);
}

void forget_follow_peer(CoreState& s, const qc::Uuid& peer) {
    auto& c = s.input.control;
    if (c.focus_peer == peer) c.focus_peer.reset();
    // held_keys also serves an open controlling span, so a match on held_keys_target alone clears
    // it only while none is open.
    if (c.keyboard_forward_target == peer || (!c.controlling && c.held_keys_target == peer)) {
        c.keyboard_forward_target.reset();
        c.held_keys.clear();
        c.held_keys_target.reset();
        c.out_mods = 0;
    }
    // Comes last because the target may have changed with the fields cleared above.
    sync_keyboard_follow(s);
}

}  // namespace quillomare::app::core::control

#include "app/core/input/keyboard_follow_focus.h"
#include "app/core/input/control_follow_focus.h"

#include "app/core/input/control.h"
#include "app/core/input/keyboard_forwarding.h"
#include "app/core/input/keyboard_key_state.h"
#include "app/core/input/keyboard.h"
#include "app/core/input/keyboard_peer_input.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <fmt/ranges.h>

namespace quillomare::app::core::keyboard {
namespace {

namespace ev = platform::input::input_event;
namespace pk = qc::packet;

void send(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    send_input_packet(s, peer, std::move(packet), SendMode::Parkable);
}

bool capture_reports_modifiers(const CoreState& s) {
    return s.input.platform.capture && s.input.platform.capture->modifier_state();
}

}  // namespace

void forward_key(CoreState& s, const platform::input::InputEvent& event) {
    auto& c = s.input.control;
    const auto target = control::keyboard_follow_target(s);
    if (!target) return;
    if (c.keyboard_forward_target && *c.keyboard_forward_target != *target) end_keyboard_forward(s);
    c.keyboard_forward_target = *target;

    if (const auto* k = std::get_if<ev::Key>(&event)) {
        if (k->pressed && (k->usage == left_ctrl || k->usage == right_ctrl)) {
            if (double_tap(c.double_tap, now_unix_ms(s))) {
                qc::log::get(control::log_target)
                    ->info("escape double-tap on the shared keyboard — reclaiming it from the active peer");
                set_focus_held(s, true);
                control::sync_keyboard_follow(s);
                return;
            }
        } else if (k->pressed) {
            c.double_tap = {};
        }
        const bool swap = swap_modifiers_for(s, *target);
        if (capture_reports_modifiers(s)) c.out_mods = reconcile_modifiers(c.out_mods, k->modifiers, swap);
        const std::uint32_t usage = swap ? swap_ctrl_gui(k->usage) : k->usage;
        const std::uint8_t mask = update_modifier_mask(s, usage, k->pressed);
        track_held_key(c, *target, usage, k->pressed);
        if (k->pressed)
            send(s, *target, qc::Packet{pk::KeyDown{0, usage, mask}});
        else
            send(s, *target, qc::Packet{pk::KeyUp{0, usage, mask}});
    } else if (const auto* t = std::get_if<ev::Text>(&event)) {
        c.double_tap = {};
        if (capture_reports_modifiers(s))
            c.out_mods = reconcile_modifiers(c.out_mods, shift_and_alt, swap_modifiers_for(s, *target));
        track_held_key(c, *target, t->usage, true);
        if (peer_takes_key_text(s, *target))
            send(s, *target, qc::Packet{pk::KeyText{0, t->usage, t->text}});
        else
            send(s, *target, qc::Packet{pk::KeyDown{0, t->usage, c.out_mods}});
    }
}

void end_keyboard_forward(CoreState& s) {
    auto& c = s.input.control;
    const auto peer = c.keyboard_forward_target ? c.keyboard_forward_target : c.held_keys_target;
    c.keyboard_forward_target.reset();
    const auto keys = std::exchange(c.held_keys, {});
    auto mask = std::exchange(c.out_mods, 0);
    c.held_keys_target.reset();
    if (!peer || !s.pairing.sessions.contains(*peer) || (keys.empty() && mask == 0)) return;
    qc::log::get(log_target)
        ->info("keyboard forward ended — releasing held keys there target={} keys={} mask={}", peer->to_string(),
               fmt::join(keys, ","), mask);
    for (const auto usage : keys) send(s, *peer, qc::Packet{pk::KeyUp{0, usage, mask}});
    for (int i = 0; i < 8; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << i);
        if (!(mask & bit)) continue;
        mask = static_cast<std::uint8_t>(mask & ~bit);
        send(s, *peer, qc::Packet{pk::KeyUp{0, left_ctrl + static_cast<std::uint32_t>(i), mask}});
    }
}

}  // namespace quillomare::app::core::keyboard

#include "app/core/input/keyboard_forwarding.h"

#include "app/core/input/control.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/keyboard_key_state.h"
#include "app/core/input/keyboard.h"
#include "app/core/input/keyboard_peer_input.h"
#include "app/core/input/control_pointer_motion.h"
#include "app/core/base/state.h"
#include "core/log.h"

namespace quillomare::app::core::keyboard {
namespace {

namespace ev = platform::input::input_event;
namespace pk = qc::packet;
using platform::input::HotkeyAction;
using platform::input::ModifierKind;

qc::log::Logger forwarding_log() { return qc::log::get(log_target); }

bool capture_has_modifiers(const CoreState& s) {
    return s.input.platform.capture && s.input.platform.capture->modifier_state();
}

void forward_packet(CoreState& s, const qc::Uuid& peer, qc::Packet packet) {
    send_input_packet(s, peer, std::move(packet), SendMode::Parkable);
}

struct Forward {
    CoreState& s;
    const qc::Uuid peer;
    ControlState& c = s.input.control;

    std::optional<HotkeyAction> operator()(const ev::Motion& m) const {
        auto& motion = s.input.motion;
        motion.sum_x += m.dx;
        motion.sum_y += m.dy;
        if (s.clock->now() >= motion.next_flush) control::flush_motion(s);
        return std::nullopt;
    }

    std::optional<HotkeyAction> operator()(const ev::Button& b) const {
        if (b.pressed) c.double_tap = {};
        control::flush_motion(s);
        forward_packet(s, peer, qc::Packet{pk::MouseButtonPacket{0, b.button, b.pressed, c.out_mods}});
        return std::nullopt;
    }

    std::optional<HotkeyAction> operator()(const ev::Scroll& w) const {
        c.double_tap = {};
        control::flush_motion(s);
        const auto settings = input_settings_for(s, peer);
        const double k = settings.scroll_speed * (settings.scroll_natural ? -1.0 : 1.0);
        forward_packet(s, peer, qc::Packet{pk::Scroll{0, w.dx * k, w.dy * k}});
        return std::nullopt;
    }

    std::optional<HotkeyAction> operator()(const ev::Key& k) const {
        if (k.pressed && !is_modifier_usage(k.usage)) c.double_tap = {};
        if (k.pressed && s.settings.switch_hotkeys)
            if (auto chord = chord_for(k.usage, c.local_mods)) {
                c.swallowed_keys.insert(k.usage);
                return chord;
            }
        // The release of a chord's key goes where its press went: nowhere.
        if (c.swallowed_keys.erase(k.usage) > 0 && !k.pressed) return std::nullopt;

        const bool swap = swap_modifiers_for(s, peer);
        if (capture_has_modifiers(s)) c.out_mods = reconcile_modifiers(c.out_mods, k.modifiers, swap);
        const std::uint32_t usage = swap ? swap_ctrl_gui(k.usage) : k.usage;
        control::flush_motion(s);
        ++c.keys_sent;
        const std::uint8_t mask = update_modifier_mask(s, usage, k.pressed);
        track_held_key(c, peer, usage, k.pressed);
        if (k.pressed)
            forward_packet(s, peer, qc::Packet{pk::KeyDown{0, usage, mask}});
        else
            forward_packet(s, peer, qc::Packet{pk::KeyUp{0, usage, mask}});
        return std::nullopt;
    }

    std::optional<HotkeyAction> operator()(const ev::Text& t) const {
        c.double_tap = {};
        if (capture_has_modifiers(s))
            c.out_mods = reconcile_modifiers(c.out_mods, shift_and_alt, swap_modifiers_for(s, peer));
        control::flush_motion(s);
        ++c.keys_sent;
        c.swallowed_keys.erase(t.usage);
        track_held_key(c, peer, t.usage, true);
        if (peer_takes_key_text(s, peer))
            forward_packet(s, peer, qc::Packet{pk::KeyText{0, t.usage, t.text}});
        else
            forward_packet(s, peer, qc::Packet{pk::KeyDown{0, t.usage, c.out_mods}});
        return std::nullopt;
    }

    std::optional<HotkeyAction> operator()(const ev::Modifier& m) const {
        auto& mods = c.local_mods;
        switch (m.which) {
            case ModifierKind::Ctrl: mods.ctrl = m.down; break;
            case ModifierKind::Shift: mods.shift = m.down; break;
            case ModifierKind::Alt: mods.alt = m.down; break;
            case ModifierKind::Gui: mods.gui = m.down; break;
        }
        if (m.which == ModifierKind::Ctrl && m.down && double_tap(c.double_tap, now_unix_ms(s))) {
            forwarding_log()->info("escape hotkey — releasing remote control");
            control::end_controlling_span(s, true, std::nullopt);
        }
        return std::nullopt;
    }
};

bool target_is_current(const CoreState& s, const qc::Uuid& target) {
    const auto& c = s.input.control;
    if (c.controlling) return *c.controlling == target;
    return s.settings.share_keyboard && control::keyboard_follow_target(s) == target && !c.controlled() &&
           !c.focus_held;
}

}  // namespace

std::optional<HotkeyAction> forward_input(CoreState& s, const platform::input::InputEvent& event) {
    auto& c = s.input.control;
    c.last_local_input = s.clock->now();
    if (!c.controlling) return std::nullopt;
    return std::visit(Forward{s, *c.controlling}, event);
}

std::uint8_t update_modifier_mask(CoreState& s, std::uint32_t usage, bool pressed) {
    auto& mods = s.input.control.out_mods;
    mods = with_modifier(mods, usage, pressed);
    return mods;
}

void send_input_held(CoreState& s) {
    auto& c = s.input.control;
    if (c.held_keys.empty()) return;
    if (!c.held_keys_target || !target_is_current(s, *c.held_keys_target)) {
        c.held_keys.clear();
        c.held_keys_target.reset();
        return;
    }
    const auto now = s.clock->now();
    if (now - c.last_input_held < input_held_every) return;
    c.last_input_held = now;
    forward_packet(s, *c.held_keys_target, qc::Packet{pk::InputHeld{0, c.held_keys}});
}

}  // namespace quillomare::app::core::keyboard

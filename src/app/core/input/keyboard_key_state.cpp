/*
 * Plain functions that work on values and state handed in by the caller. Modifier keys live as
 * bits in a mask, while other keys live in the held-key list, and no key is kept in both. Only
 * double_tap and track_held_key change what they are given.
 */
#include "app/core/input/keyboard_key_state.h"

#include <algorithm>

namespace quillomare::app::core::keyboard {

namespace hk = platform::input::hotkey_action;

std::uint32_t swap_ctrl_gui(std::uint32_t usage) {
    switch (usage) {
        case left_ctrl: return left_gui;
        case left_gui: return left_ctrl;
        case right_ctrl: return right_gui;
        case right_gui: return right_ctrl;
        default: return usage;
    }
}

std::uint8_t reconcile_modifiers(std::uint8_t mask, std::uint8_t reported, bool swap) {
    constexpr int ctrl = 0, gui = 3;
    for (int i = 0; i < 4; ++i) {
        if (reported & ((1u << i) | (1u << (i + 4)))) continue;
        int j = i;
        if (swap && i == ctrl) j = gui;
        if (swap && i == gui) j = ctrl;
        // With swap, a report without Ctrl (i = 0) clears bits 3 and 7, because the mask holds
        // that key as GUI. Bits are only cleared here, so a modifier whose press was missed stays
        // absent.
        mask = static_cast<std::uint8_t>(mask & ~((1u << j) | (1u << (j + 4))));
    }
    return mask;
}

std::uint8_t with_modifier(std::uint8_t mask, std::uint32_t usage, bool pressed) {
    if (!is_modifier_usage(usage)) return mask;
    const auto bit = static_cast<std::uint8_t>(1u << (usage - left_ctrl));
    return pressed ? static_cast<std::uint8_t>(mask | bit) : static_cast<std::uint8_t>(mask & ~bit);
}

std::optional<platform::input::HotkeyAction> chord_for(std::uint32_t usage, const LocalMods& mods) {
    if (!mods.ctrl || !mods.alt || mods.shift || mods.gui) return std::nullopt;
    constexpr std::uint32_t digit_1 = 30, digit_9 = 38, keypad_1 = 89, keypad_9 = 97, key_l = 15, key_m = 16;
    if (usage >= digit_1 && usage <= digit_9) return hk::SwitchTo{static_cast<std::uint8_t>(usage - digit_1 + 1)};
    if (usage >= keypad_1 && usage <= keypad_9) return hk::SwitchTo{static_cast<std::uint8_t>(usage - keypad_1 + 1)};
    if (usage == key_l) return hk::ToggleLock{};
    if (usage == key_m) return hk::ToggleExtend{};
    return std::nullopt;
}

bool double_tap(DoubleTap& d, std::uint64_t now_ms) {
    const std::uint64_t elapsed = now_ms > d.last_ms ? now_ms - d.last_ms : 0;  // 0 when the clock went back
    const bool hit = d.armed && elapsed <= double_tap_ms;
    // A hit disarms, so a third quick press only arms again: starting disarmed, presses at 1000,
    // 1300 and 1500 ms give false, true, false.
    d.armed = !hit;
    d.last_ms = now_ms;
    return hit;
}

void track_held_key(ControlState& c, const qc::Uuid& target, std::uint32_t usage, bool pressed) {
    if (is_modifier_usage(usage)) return;
    if (c.held_keys_target != target) {
        c.held_keys.clear();
        c.held_keys_target = target;
    }
    auto& keys = c.held_keys;
    if (!pressed) {
        std::erase(keys, usage);
        return;
    }
    // A press dropped because the list is full needs no special release: std::erase then finds
    // nothing.
    if (keys.size() < max_held_keys && std::ranges::find(keys, usage) == keys.end()) keys.push_back(usage);
}

}  // namespace quillomare::app::core::keyboard

#include "app/core/controlled/hold_guard.h"

#include "app/core/input/keyboard_key_state.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <algorithm>
#include <vector>

namespace quillomare::app::core::hold_guard {
namespace {

qc::log::Logger log() { return qc::log::get(log_target); }

bool platform_repeats(const CoreState& s) {
    return s.input.platform.injector && s.input.platform.injector->guards_stuck_keys();
}

}  // namespace

void arm_repeat(CoreState& s, std::uint32_t usage, std::uint8_t mods, std::optional<std::string> text) {
    if (platform_repeats(s)) return;
    s.input.control.key_repeat = KeyRepeat{std::move(text), usage, mods, s.clock->now() + repeat_delay};
}

void release_key(CoreState& s, std::uint32_t usage) {
    auto& repeat = s.input.control.key_repeat;
    if (repeat && repeat->usage == usage) repeat.reset();
    if (auto& injector = s.input.platform.injector) (void)injector->key(usage, 0, false);
}

void confirm_held(CoreState& s, const qc::Uuid& sender, const qc::packet::InputHeld& held) {
    auto& c = s.input.control;
    if (held.keys.size() > max_reported_keys) {
        log()->debug("oversized InputHeld ignored from={}", sender.to_string());
        return;
    }
    if (c.key_stream_owner && c.key_stream_owner->peer != sender) return;
    const auto now = s.clock->now();
    for (const auto usage : held.keys) {
        if (keyboard::is_modifier_usage(usage)) continue;
        if (auto it = c.injected_held.find(usage); it != c.injected_held.end()) {
            it->second = now;
        } else if (c.stalled_keys.erase(usage) > 0) {
            log()->info("held key re-confirmed after a stall — re-pressing keycode={}", usage);
            arm_repeat(s, usage, c.inbound_mods, std::nullopt);
            if (auto& injector = s.input.platform.injector) (void)injector->key(usage, c.inbound_mods, true);
            c.injected_held[usage] = now;
        }
    }
    std::vector<std::uint32_t> gone;
    for (const auto& [usage, at] : c.injected_held)
        if (std::ranges::find(held.keys, usage) == held.keys.end()) gone.push_back(usage);
    for (const auto usage : gone) {
        log()->info("source no longer holds key — releasing keycode={}", usage);
        c.injected_held.erase(usage);
        release_key(s, usage);
    }
}

void check_stalls(CoreState& s) {
    auto& c = s.input.control;
    if (c.injected_held.empty()) return;
    const auto now = s.clock->now();
    std::vector<std::uint32_t> stalled;
    for (const auto& [usage, at] : c.injected_held)
        if (now - at > stall_after) stalled.push_back(usage);
    for (const auto usage : stalled) {
        log()->info("injected key unconfirmed past the stall guard — releasing before it autorepeats keycode={}", usage);
        c.injected_held.erase(usage);
        c.stalled_keys.insert(usage);
        release_key(s, usage);
    }
}

void repeat_key(CoreState& s) {
    auto& c = s.input.control;
    if (!c.key_repeat) return;
    if (!c.controlled() && (!s.settings.share_keyboard || c.controlling)) {
        c.key_repeat.reset();
        return;
    }
    const auto now = s.clock->now();
    if (now < c.key_repeat->next) return;
    c.key_repeat->next = now + repeat_every;
    auto& injector = s.input.platform.injector;
    if (!injector) return;
    const auto& r = *c.key_repeat;
    const auto done = r.text ? injector->text(*r.text) : injector->key(r.usage, r.mods, true);
    if (!done) {
        log()->warn("key-repeat injection failed: {}", done.error().to_string());
        c.key_repeat.reset();
    }
}

}  // namespace quillomare::app::core::hold_guard

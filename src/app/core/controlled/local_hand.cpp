#include "app/core/controlled/local_hand.h"

#include "app/core/devices/lifecycle.h"
#include "app/core/input/control.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/keyboard.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace quillomare::app::core::local_hand {
namespace {

qc::log::Logger log() { return qc::log::get(log_target); }

// Milliseconds from `then` to `now`; 0 when the wall clock went back.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string takeover_body(const CoreState& s, const std::string& name, bool blocked) {
    if (s.input.control.input_locked)
        return s.settings.switch_hotkeys ? "Input is locked to this screen — press Ctrl+Alt+L to unlock."
                                         : "Input is locked to this screen — unlock from the Quillomare window or tray.";
    if (blocked)
        return fmt::format("{0} is controlling this screen. That edge doesn't lead to a connected computer — push "
                           "through the edge toward {0} to take control back.",
                           name);
    return fmt::format(
        "{0} is controlling this screen. Your mouse wins while you move it — push through {0}'s edge to take control "
        "back.",
        name);
}

}  // namespace

void detect_local_hand(CoreState& s) {
    auto& c = s.input.control;
    const auto& capture = s.input.platform.capture;
    const auto& screens = s.input.platform.screens;
    if (!c.controlled() || !capture || !screens || capture->uses_edge_barriers()) return;
    auto& t = c.local_hand_tracker;
    // Read before the cursor: a move carried out between the two reads shows one tick early,
    // never late.
    const auto& injector = s.input.platform.injector;
    const auto moves_done = injector ? injector->pointer_moves_done() : 0;
    const bool move_landed = moves_done != std::exchange(t.moves_done_before, t.moves_done_last);
    t.moves_done_last = moves_done;
    const auto cursor = screens->cursor_pos();
    if (!cursor) return;
    const auto now = now_unix_ms(s);
    // Just injected: asked for within 80 ms, or carried out (however late a busy injection
    // thread or display server made it) since the tick before last.
    const bool early = move_landed || (c.anchor_ms != 0 && since(now, c.anchor_ms) <= sample_gap_ms);
    const auto phys = capture->since_last_physical_mouse();
    std::optional<double> dist;
    if (c.local_anchor) dist = std::hypot(cursor->x - c.local_anchor->x, cursor->y - c.local_anchor->y);

    const auto prev_point = std::exchange(t.last_point, *cursor);
    const auto prev_ms = std::exchange(t.last_ms, now);
    const auto prev_dist = std::exchange(t.last_anchor_dist, dist);
    if (!prev_point || now < prev_ms || now - prev_ms > sample_gap_ms) return;

    const double step = std::hypot(cursor->x - prev_point->x, cursor->y - prev_point->y);
    double m = step >= jitter_px ? step : 0.0;
    if (step >= jitter_px && early) {
        // The pointer was just injected: only moving away from where it was put is the hand's.
        m = 0.0;
        if (dist && prev_dist) m = std::min(std::clamp(*dist - *prev_dist, -step, step), injected_credit_px);
    } else if (step >= jitter_px && dist && *dist < jitter_px) {
        // It arrived where the controller's input put it: a move the display server carried
        // out late (a busy machine), not a hand.
        m = 0.0;
    }
    if (phys) {
        if (*phys > physical_stale) return;
        if (*phys <= physical_fresh) m = std::max(m, injected_credit_px);
    }
    if (m < 0.0) {
        t.acc = std::max(t.acc + m, 0.0);
        return;
    }
    if (m == 0.0) return;
    t.acc = (since(now, t.acc_ms) <= credit_window_ms ? t.acc : 0.0) + m;
    t.acc_ms = now;
    if (t.acc < hand_px) return;
    t.acc = 0.0;
    t.detected_ms = now;
    log()->trace("local hand detected on the controlled machine (ADR-174) controller={}", c.controller.to_string());
    notify_takeover(s, c.controller, false);
}

void expire_local_hand(CoreState& s) {
    if (s.input.control.local_hand && !hand_active(s)) set_local_hand(s, false);
}

bool hand_active(const CoreState& s) {
    const auto& c = s.input.control;
    const auto detected = c.local_hand_tracker.detected_ms;
    if (!c.controlled() || detected == 0) return false;
    const auto now = now_unix_ms(s);
    if (now < detected || now - detected > hand_active_ms) return false;
    const auto& capture = s.input.platform.capture;
    return capture && !capture->native_drag_live() && !capture->left_button_down();
}

void set_local_hand(CoreState& s, bool held) {
    auto& c = s.input.control;
    if (c.local_hand == held) return;
    c.local_hand = held;
    log()->info("local-hand arbitration transition — broadcasting PointerHeld (F-02) held={}", held);
    std::vector<qc::Uuid> peers;
    for (const auto& [peer, session] : s.pairing.sessions) peers.push_back(peer);
    const std::optional<qc::Uuid> by = held ? std::optional<qc::Uuid>{s.own_uuid} : std::nullopt;
    for (const auto& peer : peers)
        keyboard::send_input_packet(s, peer, qc::Packet{qc::packet::PointerHeld{0, by}}, keyboard::SendMode::Parkable);
}

void notify_takeover(CoreState& s, const qc::Uuid& controller, bool blocked) {
    auto& c = s.input.control;
    if (!std::exchange(c.takeover_noticed, true))
        log()->info("local hand on a controlled machine — naming the takeover state (ADR-174) controller={} "
                    "blocked_edge={} locked={}",
                    controller.to_string(), blocked, c.input_locked);
    const auto now = s.clock->now();
    if (c.last_takeover_notice && now - *c.last_takeover_notice < takeover_notice_every) return;
    c.last_takeover_notice = now;
    s.services->show_notification("Quillomare",
                                  takeover_body(s, lifecycle::device_label(s.devices.rows, controller), blocked));
}

void note_local_use(CoreState& s, const platform::input::Point& cursor) {
    auto& c = s.input.control;
    const auto prev = std::exchange(c.last_cursor, cursor);
    if (c.focus_held || c.controlled()) {
        c.focus_acc = 0.0;
        return;
    }
    if (!prev) return;
    const auto now = s.clock->now();
    if (now - c.focus_window_start > focus_window) {
        c.focus_window_start = now;
        c.focus_acc = 0.0;
    }
    c.focus_acc += std::fabs(cursor.x - prev->x) + std::fabs(cursor.y - prev->y);
    if (c.focus_acc < focus_px) return;
    c.focus_acc = 0.0;
    log()->info("local pointer in use — claiming the active-machine fact");
    keyboard::set_focus_held(s, true);
    control::sync_keyboard_follow(s);
}

}  // namespace quillomare::app::core::local_hand

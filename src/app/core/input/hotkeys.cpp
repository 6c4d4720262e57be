#include "app/core/input/hotkeys.h"
#include "app/core/extend/extend_session.h"

#include "app/core/input/capture_edges.h"
#include "app/core/input/control.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/keyboard.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "core/layout.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace quillomare::app::core::hotkeys {
namespace {

namespace hk = platform::input::hotkey_action;
namespace ql = quillomare::core::layout;
using keyboard::SendMode;

qc::log::Logger log() { return qc::log::get(log_target); }

struct Entry {
    qc::Edge side = qc::Edge::Right;
    double position = 0.5;
};

// Through which side of this computer `target` is entered, and where along it: the middle
// of the stretch it covers on the first side it touches, else the side facing its centre.
std::optional<Entry> entry_towards(const CoreState& s, const qc::Uuid& target) {
    const auto& layout = s.settings.layout;
    const qc::Place* own = ql::find_place(layout, s.own_uuid);
    const qc::Place* theirs = ql::find_place(layout, target);
    if (!own || !theirs) return std::nullopt;
    for (const auto side : {qc::Edge::Right, qc::Edge::Left, qc::Edge::Top, qc::Edge::Bottom})
        for (const auto& n : ql::neighbours_on_side(layout, s.own_uuid, side))
            if (n.uuid == target) {
                const double t = std::clamp((n.from + n.to) / 2.0, 0.0, 1.0);
                return Entry{side, control::position_on_target(*own, *theirs, side, t)};
            }
    const double dx = (theirs->x + theirs->w / 2.0) - (own->x + own->w / 2.0);
    const double dy = (theirs->y + theirs->h / 2.0) - (own->y + own->h / 2.0);
    if (std::fabs(dx) >= std::fabs(dy)) return Entry{dx >= 0.0 ? qc::Edge::Right : qc::Edge::Left, 0.5};
    return Entry{dy >= 0.0 ? qc::Edge::Bottom : qc::Edge::Top, 0.5};
}

asio::awaitable<void> switch_home(CoreState& s) {
    auto& c = s.input.control;
    if (c.controlling) {
        log()->info("switch chord — control back to local");
        control::end_controlling_span(s, true, std::nullopt);
    } else if (c.keyboard_forward_armed) {
        log()->info("switch chord 1 — reclaiming the shared keyboard");
        keyboard::set_focus_held(s, true);
        control::sync_keyboard_follow(s);
    } else {
        log()->info("switch chord 1 — control is already local");
    }
    co_return;
}

asio::awaitable<void> switch_to(CoreState& s, std::uint8_t n) {
    auto& c = s.input.control;
    std::vector<qc::Uuid> candidates;
    for (const auto& uuid : ql::reading_order(s.settings.layout, s.own_uuid))
        if (s.pairing.sessions.contains(uuid)) candidates.push_back(uuid);
    if (candidates.size() < static_cast<std::size_t>(n - 1)) {
        log()->info("switch chord — no such connected device n={} candidates={}", n, candidates.size());
        co_return;
    }
    const qc::Uuid target = candidates[n - 2];
    const auto entry = entry_towards(s, target);
    if (!entry) {
        log()->info("switch chord — device is not in the arrangement target={}", target.to_string());
        co_return;
    }
    if (c.controlled()) {
        log()->info("switch chord ignored — a peer is controlling this machine n={}", n);
        co_return;
    }
    if (!c.controlling) {
        log()->info("switch chord — taking control target={} edge={}", target.to_string(), qc::edge_name(entry->side));
        co_await control::start_controlling(s, target, entry->side, entry->position,
                                            control::CrossingDrag::not_looked());
        // The chord's Ctrl and Alt are still down while the capture begins.
        if (c.controlling == target) c.local_mods.ctrl = c.local_mods.alt = true;
        co_return;
    }
    if (*c.controlling == target) {
        log()->info("switch chord — already controlling that machine, returning home n={}", n);
        control::end_controlling_span(s, true, std::nullopt);
        co_return;
    }
    const qc::Uuid current = *c.controlling;
    keyboard::send_input_packet(s, current, qc::Packet{qc::packet::EdgeLeave{0, 0.5}}, SendMode::Parkable);
    log()->info("switch chord — retargeting current={} target={}", current.to_string(), target.to_string());
    c.out_mods = 0;
    co_await control::hand_off_control(s, target, entry->side, entry->position);
}

asio::awaitable<void> toggle_lock(CoreState& s) {
    auto& c = s.input.control;
    if (!c.controlling) {
        co_await set_input_lock(s, !c.input_locked);
        co_return;
    }
    // The lock belongs to the computer the pointer is on.
    const qc::Uuid target = *c.controlling;
    keyboard::send_input_packet(s, target, qc::Packet{qc::packet::InputLockToggle{0}}, SendMode::Parkable);
    log()->info("input-lock toggle relayed to controlled machine target={}", target.to_string());
}

}  // namespace

void arm_hotkeys(CoreState& s) {
    auto& capture = s.input.platform.capture;
    if (!capture) return;
    auto& c = s.input.control;
    const bool arming = s.settings.switch_hotkeys;
    auto done = arming ? capture->set_hotkeys(capture_sink(s)) : capture->set_hotkeys(std::nullopt);
    if (done) {
        if (!c.hotkeys_ok && arming) log()->info("switch/lock chords armed in the platform tap");
        c.hotkeys_ok = true;
        c.hotkeys_warned = false;
        return;
    }
    c.hotkeys_ok = false;
    if (!std::exchange(c.hotkeys_warned, true))
        log()->warn("switch hotkeys not armed (will keep retrying): {}", done.error().to_string());
    else
        log()->debug("switch hotkeys still not armed: {}", done.error().to_string());
}

asio::awaitable<void> handle_hotkey(CoreState& s, platform::input::HotkeyAction action) {
    if (!s.settings.switch_hotkeys) co_return;
    if (const auto* to = std::get_if<hk::SwitchTo>(&action)) {
        if (to->n == 1)
            co_await switch_home(s);
        else if (to->n >= 2 && to->n <= 9)
            co_await switch_to(s, to->n);
    } else if (std::holds_alternative<hk::ToggleLock>(action)) {
        co_await toggle_lock(s);
    } else {
        co_await extend_session::toggle_extend(s);
    }
}

asio::awaitable<void> set_input_lock(CoreState& s, bool on) {
    // The chord, the tray and the window may all ask for the state it already has.
    if (s.input.control.input_locked == on) co_return;
    s.input.control.input_locked = on;
    s.input.control.edge_armed = false;
    capture_edges::arm_capture_edges(s);
    log()->info("input lock toggled locked={}", on);
    s.services->show_notification("Quillomare",
                                  on ? "Input locked to this screen — Ctrl+Alt+L to unlock" : "Input unlocked");
    lifecycle::UiMessage msg{lifecycle::ui::InputLocked{on}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::hotkeys

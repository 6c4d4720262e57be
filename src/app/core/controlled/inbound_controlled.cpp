#include "app/core/controlled/inbound_controlled.h"

#include "app/core/controlled/inbound_apply_input.h"
#include "app/core/input/capture_edges.h"
#include "app/core/input/control.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/controlled/hold_guard.h"
#include "app/core/input/hotkeys.h"
#include "app/core/input/keyboard_key_state.h"
#include "app/core/input/keyboard.h"
#include "app/core/input/control_paused_peer.h"
#include "app/core/input/screen_geometry.h"
#include "app/core/base/state.h"
#include "core/layout.h"
#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace quillomare::app::core::inbound {
namespace {

namespace p = qc::packet;
namespace ql = quillomare::core::layout;
using keyboard::SendMode;

qc::log::Logger controlled_log() { return qc::log::get(log_target); }

// A position from a peer: a number that is not finite counts as the middle.
double usable(double position) { return std::isfinite(position) ? position : 0.5; }

bool vertical(qc::Edge side) { return side == qc::Edge::Left || side == qc::Edge::Right; }

void bounce(CoreState& s, const qc::Uuid& sender, double position) {
    keyboard::send_input_packet(s, sender, qc::Packet{p::EdgeLeave{0, position}}, SendMode::Parkable);
}

// Where the sender's `position` along the side it shares with this computer lies along
// this computer's side.
double carried_fraction(const CoreState& s, const qc::Uuid& sender, qc::Edge side, double position) {
    const auto& layout = s.settings.layout;
    const qc::Place* own = ql::find_place(layout, s.own_uuid);
    const qc::Place* theirs = ql::find_place(layout, sender);
    if (!own || !theirs || ql::is_degenerate(*own) || ql::is_degenerate(*theirs)) return position;
    const double own_start = vertical(side) ? own->y : own->x, own_len = vertical(side) ? own->h : own->w;
    const double their_start = vertical(side) ? theirs->y : theirs->x, their_len = vertical(side) ? theirs->h : theirs->w;
    const double f = (std::clamp(position, 0.0, 1.0) * their_len + their_start - own_start) / own_len;
    return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : position;
}

}  // namespace

qc::Edge opposite(qc::Edge side) {
    switch (side) {
        case qc::Edge::Left: return qc::Edge::Right;
        case qc::Edge::Right: return qc::Edge::Left;
        case qc::Edge::Top: return qc::Edge::Bottom;
        case qc::Edge::Bottom: return qc::Edge::Top;
    }
    return qc::Edge::Left;
}

bool may_feed_keys(const CoreState& s, const qc::Uuid& sender) {
    const auto& c = s.input.control;
    if (c.controlled() && c.controller == sender) return true;
    return s.settings.share_keyboard && !c.controlling;
}

asio::awaitable<void> on_edge_enter(CoreState& s, const qc::Uuid& sender, const p::EdgeEnter& enter) {
    auto& c = s.input.control;
    const double position = usable(enter.position);
    if ((c.controlled() && c.controller != sender) || c.controlling) {
        controlled_log()->info("already in a control chain — bouncing EdgeEnter from={}", sender.to_string());
        bounce(s, sender, position);
        co_return;
    }
    const qc::Edge side = opposite(enter.edge);
    auto& screens = *s.input.platform.screens;
    std::optional<std::string> why;
    std::optional<platform::input::Point> arrival;
    if (auto rects = screens.screen_rects(); !rects) {
        why = rects.error().to_string();
    } else if (arrival = control::entry_point(*rects, side, position); !arrival) {
        why = fmt::format("no display to arrive on ({})", rects->size());
    } else if (auto moved = s.input.platform.injector->move_to(arrival->x, arrival->y); !moved) {
        why = moved.error().to_string();
    }
    if (why) {
        controlled_log()->warn("cannot accept control — bouncing it back from={} why={}", sender.to_string(), *why);
        bounce(s, sender, position);
        co_return;
    }

    c.controller = sender;
    c.entry_edge = side;
    c.key_tally = {};
    if (!(s.extend && !s.extend->host())) s.input.platform.injector->begin_controlled();
    auto rects = screens.screen_rects();
    c.local_anchor = rects ? control::entry_point(*rects, side, position) : std::nullopt;
    const auto now_ms = now_unix_ms(s);
    c.local_hand_tracker =
        LocalHandTracker::starting_at(c.local_anchor, now_ms, s.input.platform.injector->pointer_moves_done());
    c.anchor_ms = now_ms;
    c.takeover_noticed = false;
    capture_edges::refresh_capture_edges(s);
    keyboard::set_focus_held(s, true);
    control::sync_keyboard_follow(s);
    controlled_log()->info("now controlled by remote from={} local_edge={} position={}", sender.to_string(),
                           qc::edge_name(side), position);
}

asio::awaitable<void> on_edge_leave(CoreState& s, const qc::Uuid& sender, const p::EdgeLeave& leave) {
    auto& c = s.input.control;
    if (c.controlling == sender) {
        const auto side = ql::touching_side(s.settings.layout, s.own_uuid, sender);
        if (!side) {
            control::end_controlling_span(s, false, std::nullopt);
            co_return;
        }
        const double fraction = carried_fraction(s, sender, *side, usable(leave.position));
        auto rects = s.input.platform.screens->screen_rects();
        if (!rects) {
            control::end_controlling_span(s, false, std::nullopt);
            co_return;
        }
        const auto point = control::entry_point(*rects, *side, fraction);
        control::end_controlling_span(s, false, point);  // which puts the pointer there
    } else if (c.controlled() && c.controller == sender) {
        control::end_controlled_span(s);
        controlled_log()->info("controller released control from={}", sender.to_string());
    }
    co_return;
}

asio::awaitable<void> on_edge_handoff(CoreState& s, const qc::Uuid& sender, const p::EdgeHandoff& handoff) {
    auto& c = s.input.control;
    if (c.controlling != sender) {
        controlled_log()->debug("stale EdgeHandoff ignored from={}", sender.to_string());
        co_return;
    }
    if (handoff.to == s.own_uuid || !s.pairing.sessions.contains(handoff.to)) {
        controlled_log()->info("handoff target unreachable — control comes home from={} to={}", sender.to_string(),
                               handoff.to.to_string());
        control::end_controlling_span(s, false, std::nullopt);
        co_return;
    }
    co_await control::hand_off_control(s, handoff.to, handoff.edge, usable(handoff.position));
}

asio::awaitable<void> on_input_lock_toggle(CoreState& s, const qc::Uuid& sender) {
    auto& c = s.input.control;
    if (!c.controlled() || c.controller != sender) {
        controlled_log()->debug("InputLockToggle ignored — sender does not control us from={}", sender.to_string());
        co_return;
    }
    co_await hotkeys::set_input_lock(s, !c.input_locked);
}

void on_focus(CoreState& s, const qc::Uuid& sender, const p::Focus& focus) {
    auto& c = s.input.control;
    if (focus.held) {
        c.focus_peer = sender;
        if (!c.controlled()) {
            if (c.focus_held && s.settings.share_keyboard) {
                (void)s.input.platform.injector->release_held();
                c.inbound_mods = 0;
            }
            keyboard::set_focus_held(s, false);
        }
    } else if (c.focus_peer == sender) {
        c.focus_peer.reset();
    }
    controlled_log()->debug("peer focus from={} held={} active_peer={}", sender.to_string(), focus.held,
                            c.focus_peer ? c.focus_peer->to_string() : std::string("none"));
    control::sync_keyboard_follow(s);
}

void on_pointer_held(CoreState& s, const qc::Uuid& sender, const p::PointerHeld& held) {
    if (s.input.control.controlling != sender) {
        controlled_log()->debug("PointerHeld from a peer we don't control — ignored from={}", sender.to_string());
        return;
    }
    if (held.by && *held.by != sender) {
        controlled_log()->debug("PointerHeld naming a third machine — ignored from={} by={}", sender.to_string(),
                                held.by->to_string());
        return;
    }
    control::note_peer_local_hand(s, sender, held.by.has_value());
}

bool pass_key_stream(CoreState& s, const qc::Uuid& sender, const qc::Packet& packet) {
    auto& c = s.input.control;
    const auto now = s.clock->now();
    const auto since_key = s.input.platform.capture->since_last_key();
    const bool local_typing = since_key && *since_key < key_stream_hold;
    const bool other_owner =
        c.key_stream_owner && c.key_stream_owner->peer != sender && now - c.key_stream_owner->at < key_stream_hold;
    const bool is_owner = c.key_stream_owner && c.key_stream_owner->peer == sender;
    const auto* up = packet.get_if<p::KeyUp>();

    if (local_typing || other_owner) {
        if (!up) {
            ++c.key_tally.dropped;
            controlled_log()->debug("keyboard stream owned by another source — key dropped from={}",
                                    sender.to_string());
            return false;
        }
        ++c.key_tally.bare_ups;
        // A refused stream may only let go: of its modifiers when it owns them, of its key
        // always, so that nothing stays pressed here.
        if ((c.controlled() && c.controller == sender) || is_owner)
            apply_modifier_mask(s, static_cast<std::uint8_t>(up->modifiers & c.inbound_mods));
        if (!keyboard::is_modifier_usage(up->keycode)) {
            c.injected_held.erase(up->keycode);
            c.stalled_keys.erase(up->keycode);
            hold_guard::release_key(s, up->keycode);
        }
        return false;
    }
    if (!up || is_owner) c.key_stream_owner = KeyStreamOwner{sender, now};
    if (packet.get_if<p::KeyDown>()) ++c.key_tally.downs;
    if (packet.get_if<p::KeyText>()) ++c.key_tally.text;
    return true;
}

}  // namespace quillomare::app::core::inbound

/*
 * Decides when the pointer leaves this computer for a neighbour, and drives that decision from the
 * input tick. Two routes lead to it: poll_edges compares the cursor with the open screen edges,
 * and on_edge_hit takes barrier hits from platforms that report them. Both ask crossing_target who
 * lies beyond the edge, close a controlled span before opening a controlling one, and leave a
 * travel hint when the neighbour has no session. All of them share s.input.control, where
 * edge_armed keeps a pointer resting near an edge from crossing again at once.
 */
#include "app/core/input/control_edge_crossing.h"

#include "app/core/input/control.h"
#include "app/core/input/capture_edges.h"
#include "app/core/input/keyboard_forwarding.h"
#include "app/core/controlled/hold_guard.h"
#include "app/core/input/keyboard.h"
#include "app/core/controlled/local_hand.h"
#include "app/core/input/control_paused_peer.h"
#include "app/core/input/screen_geometry.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/base/state.h"
#include "core/layout.h"
#include "core/log.h"

#include <algorithm>
#include <cmath>

namespace quillomare::app::core::control {
namespace {

namespace ql = quillomare::core::layout;
using platform::input::Point;
using platform::input::ScreenRect;
using keyboard::SendMode;

// Absorbs rounding where two neighbours' stretches meet, so a pointer exactly on the join does not
// fall between them.
constexpr double along_tolerance = 0.000001;
// The order settles corners: a pointer touching both the left and the top edge is taken as a left
// hit.
constexpr std::array sides{qc::Edge::Left, qc::Edge::Right, qc::Edge::Top, qc::Edge::Bottom};

qc::log::Logger crossing_log() { return qc::log::get(log_target); }

bool vertical(qc::Edge side) { return side == qc::Edge::Left || side == qc::Edge::Right; }

std::vector<qc::Place> places_of(const std::vector<ScreenRect>& rects) {
    std::vector<qc::Place> out;
    out.reserve(rects.size());
    for (const auto& r : rects) out.push_back(qc::Place{r.x, r.y, r.width, r.height});
    return out;
}

// Across is the coordinate that runs through an edge, along the one that follows it: x and y for
// left and right, swapped for top and bottom.
double across_of(const Point& p, qc::Edge side) { return vertical(side) ? p.x : p.y; }
double along_of(const Point& p, qc::Edge side) { return vertical(side) ? p.y : p.x; }

// Measures to the nearest point of the span, not to its endless line. For a left span at x 0 from
// y 0 to 1080, the point (3, 1084) is 3 across and 4 past the end, so the distance is 5.
double distance(const ql::OpenSpan& span, const Point& p) {
    const double across = across_of(p, span.side), along = along_of(p, span.side);
    return std::hypot(across - span.across, along - std::clamp(along, span.from, span.to));
}

std::optional<ql::OpenSpan> hit_span(const std::vector<ql::OpenSpan>& spans, const Point& p) {
    for (const auto side : sides)
        for (const auto& span : spans) {
            if (span.side != side) continue;
            const double along = along_of(p, side);
            if (std::fabs(across_of(p, side) - span.across) <= hit_px && span.from <= along && along <= span.to)
                return span;
        }
    return std::nullopt;
}

// A stamp of 0 means no local hand was detected. A stamp later than now, as after the clock is set
// back, counts as not recent instead of giving a meaningless difference.
bool local_hand_recent(const CoreState& s) {
    const auto detected = s.input.control.local_hand_tracker.detected_ms;
    const auto now = now_unix_ms(s);
    return detected != 0 && now >= detected && now - detected <= local_hand_recent_ms;
}

bool is_extend_peer(const CoreState& s, const qc::Uuid& peer) { return s.extend && s.extend->peer == peer; }

// The controller loses this computer to its own user: the span ends and the controller is told.
void leave_controller(CoreState& s, double fraction) {
    // Copied first, because the packet still needs the controller's id after the span is closed.
    const qc::Uuid controller = s.input.control.controller;
    end_controlled_span(s);
    keyboard::send_input_packet(s, controller, qc::Packet{qc::packet::EdgeLeave{0, fraction}}, SendMode::Parkable);
}

std::string_view edge_text(qc::Edge e) { return qc::edge_name(e); }

// Once the pointer has stayed put for a while, the poll rests until the capture tells of a
// move. A platform that cannot tell is asked again after the next while.
void note_rest(CoreState& s, const Point& p) {
    auto& r = s.input.control.pointer_rest;
    const auto now = s.clock->now();
    if (r.seen != p) {
        r = PointerRest{p, now, false};
        return;
    }
    // While this computer is controlled the poll does not go to rest, however long the pointer
    // stays still.
    if (r.resting || now - r.since < rest_after || s.input.control.controlled()) return;
    r.resting = s.input.platform.capture->watch_pointer(capture_sink(s));
    if (!r.resting) r.since = now;
}

}  // namespace

// Restarting the time matters as much as clearing the flag: with the old one, a poll that saw the
// same position would go straight back to rest.
void pointer_moved(CoreState& s) {
    auto& r = s.input.control.pointer_rest;
    r.resting = false;
    r.since = s.clock->now();
}

// Turns t into a coordinate in the arrangement and then into a share of the target's side. With
// own at y 0, height 1000, and the target at y 200, height 800, t 0.6 gives (600 - 200) / 800 =
// 0.5, while t 0.1 gives -0.125 and is clamped to 0.
double position_on_target(const qc::Place& own, const qc::Place& target, qc::Edge side, double t) {
    const double own_start = vertical(side) ? own.y : own.x, own_len = vertical(side) ? own.h : own.w;
    const double target_start = vertical(side) ? target.y : target.x, target_len = vertical(side) ? target.h : target.w;
    double position = target_len > 0.0 ? (t * own_len + own_start - target_start) / target_len : 0.5;
    // Has to come before the clamp, which would not turn a NaN into a usable position.
    if (!std::isfinite(position)) position = 0.5;
    return std::clamp(position, 0.0, 1.0);
}

// The first pass looks for a covering neighbour with a session, so at a join a connected one wins
// over an unconnected one listed before it. Only when that finds nobody does the second pass look
// for a hint. The result is empty when this computer has no place in the arrangement.
CrossingTarget crossing_target(const CoreState& s, qc::Edge side, double fraction) {
    CrossingTarget out;
    const auto& layout = s.settings.layout;
    const qc::Place* own = ql::find_place(layout, s.own_uuid);
    if (!own) return out;
    const double t = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.5;
    const auto neighbours = ql::neighbours_on_side(layout, s.own_uuid, side);
    auto covers = [t](const ql::SideSpan& n) { return n.from - along_tolerance <= t && t <= n.to + along_tolerance; };

    for (const auto& n : neighbours) {
        if (!covers(n) || !s.pairing.sessions.contains(n.uuid)) continue;
        const qc::Place* peer = ql::find_place(layout, n.uuid);
        if (!peer) break;
        out.peer = n.uuid;
        out.position = position_on_target(*own, *peer, side, t);
        return out;
    }
    for (const auto& n : neighbours)
        if (covers(n)) {
            // The first covering neighbour alone decides; if it has a session there is nothing to
            // hint at.
            if (!s.pairing.sessions.contains(n.uuid)) out.hint = n.uuid;
            break;
        }
    return out;
}

// Being controlled does not stop the poll, since the local user may still push the pointer out
// through an edge.
bool polls_edges(const CoreState& s) {
    const auto& c = s.input.control;
    const auto& capture = s.input.platform.capture;
    if (c.controlling || s.pairing.sessions.empty() || c.input_locked || !capture || !s.input.platform.screens ||
        capture->uses_edge_barriers())
        return false;
    return !capture_edges::live_edges(s).empty();
}

asio::awaitable<void> poll_edges(CoreState& s) {
    auto& c = s.input.control;
    if (!polls_edges(s)) co_return;
    const auto capture = s.input.platform.capture;
    const auto screens = s.input.platform.screens;
    const auto live = capture_edges::live_edges(s);
    auto rects = screens->screen_rects();
    auto cursor = screens->cursor_pos();
    // A failed reading skips this tick and leaves the armed state as it was.
    if (!rects || !cursor) co_return;
    const Point p = *cursor;
    local_hand::note_local_use(s, p);
    note_rest(s, p);

    const auto places = places_of(*rects);
    const auto spans = ql::open_edge_spans(places);
    // After a disarm the pointer must be more than 8 px from every live span: at 5 px it stays
    // unarmed, at 9 px it arms. The arming tick returns too, so a crossing can start on the next
    // one at the earliest. An empty screen list must not arm, because all_of over no spans is
    // true.
    if (!c.edge_armed && !c.controlled()) {
        c.edge_armed = !rects->empty() && std::ranges::all_of(spans, [&](const ql::OpenSpan& span) {
            return std::ranges::find(live, span.side) == live.end() || distance(span, p) > rearm_px;
        });
        co_return;
    }
    const auto box = screens_bounds(*rects);
    if (!box) co_return;
    const auto hit = hit_span(spans, p);
    if (!hit) co_return;
    const qc::Edge side = hit->side;
    // The touched span may belong to one screen of several, but the fraction is taken over the
    // bounds of them all.
    const double fraction = capture_edges::edge_fraction(side, p.x, p.y, *box);

    const bool controlled = c.controlled();
    const bool past_slop = local_hand::moved_past_slop(c.local_anchor, p);
    // The controller's injected pointer can touch an edge as well, so a hit counts only with a
    // sign of the local hand: a move past the slop or a recent detection.
    if (controlled && !past_slop && !local_hand_recent(s)) co_return;

    const auto target = crossing_target(s, side, fraction);
    if (target.peer) {
        if (is_extend_peer(s, *target.peer)) co_return;
        auto drag = CrossingDrag::not_looked();
        // When the left button is up, or this computer is controlled, the drag stays "not looked"
        // and start_controlling is told so.
        if (!controlled && capture->left_button_down()) {
            auto harvested = capture->detect_drag_at_crossing();
            if (!harvested) {
                qc::log::get("quillomare_app::core::held_button")
                    ->info("a mouse button is held and nothing is being carried — not crossing (ADR-211) edge={}",
                           edge_text(side));
                // Disarming makes the pointer back away from the edge before it can try again, so
                // the held button is not examined on every tick.
                c.edge_armed = false;
                co_return;
            }
            drag = CrossingDrag{true, std::move(harvested)};
        }
        if (controlled) {
            // A recent local hand lets the hit through above, but taking control of another
            // computer also needs the move past the slop. Releasing the controller at an
            // unreachable edge, further down, does not.
            if (!past_slop) co_return;
            const qc::Uuid controller = c.controller;
            leave_controller(s, fraction);
            crossing_log()->info("local mouse crossed out while controlled — flipping control controller={} edge={}",
                                 controller.to_string(), edge_text(side));
        }
        co_await start_controlling(s, *target.peer, side, target.position, std::move(drag));
        co_return;
    }
    // Picked up by take_travel_hint later in the same input tick.
    if (target.hint) c.travel_hint = target.hint;
    if (controlled) {
        const qc::Uuid controller = c.controller;
        leave_controller(s, fraction);
        crossing_log()->info(
            "local hand pushed an unreachable edge while controlled — releasing the controller controller={} "
            "edge={}",
            controller.to_string(), edge_text(side));
        local_hand::notify_takeover(s, controller, true);
    }
}

// Each path that does not hand control over falls through to the end, where the capture is stopped
// unless a controlling span is open. Returning early elsewhere would leave the pointer swallowed
// at the barrier.
asio::awaitable<void> on_edge_hit(CoreState& s, qc::Edge side, double fraction) {
    auto& c = s.input.control;
    const bool controlled = c.controlled();
    const bool may_flip = controlled && !c.input_locked;
    const bool may_cross = !c.controlling && !controlled && !c.input_locked;
    if (may_flip || may_cross) {
        const auto target = crossing_target(s, side, fraction);
        if (target.peer && is_extend_peer(s, *target.peer)) {
            crossing_log()->debug("barrier hit while extending — released, not a crossing edge={}", edge_text(side));
        } else if (target.peer) {
            if (controlled) {
                const qc::Uuid controller = c.controller;
                leave_controller(s, fraction);
                crossing_log()->info(
                    "local barrier hit while controlled — flipping control (ADR-175) controller={} edge={}",
                    controller.to_string(), edge_text(side));
            }
            std::optional<platform::input::HarvestedDrag> drag;
            // Unlike in the poll, finding no drag does not prevent the crossing here.
            if (s.input.platform.capture) drag = s.input.platform.capture->detect_drag_at_crossing();
            // The capture already runs: it swallowed the pointer at the barrier.
            co_await transfer_to_remote(s, *target.peer, side, target.position, std::move(drag));
            co_return;
        } else {
            if (target.hint) c.travel_hint = target.hint;
            if (may_cross) {
                crossing_log()->warn("capture activated with no active device mapped — releasing edge={}",
                                     edge_text(side));
            } else {
                crossing_log()->debug(
                    "local barrier hit while controlled, but nothing reachable owns that stretch edge={}",
                    edge_text(side));
                const qc::Uuid controller = c.controller;
                leave_controller(s, fraction);
                crossing_log()->info(
                    "local hand pushed an unreachable edge while controlled — releasing the controller "
                    "controller={} edge={}",
                    controller.to_string(), edge_text(side));
                local_hand::notify_takeover(s, controller, true);
            }
        }
    } else if (controlled) {
        crossing_log()->debug("local barrier hit while controlled, but nothing reachable owns that stretch edge={}",
                              edge_text(side));
    } else {
        crossing_log()->debug("barrier hit while locked/controlling — ignored edge={}", edge_text(side));
    }
    // While a span is open the capture is that span's: a stray hit must not end it.
    if (!s.input.platform.capture || c.controlling) co_return;
    // Stays empty when the screens cannot be read; the capture is stopped all the same, without a
    // position.
    std::optional<Point> at;
    if (s.input.platform.screens)
        if (auto rects = s.input.platform.screens->screen_rects()) at = entry_point(*rects, side, fraction);
    (void)s.input.platform.capture->stop_capture_at(at);
}

asio::awaitable<void> take_travel_hint(CoreState& s) {
    auto& c = s.input.control;
    // Taking the hint out of the state means one push is acted on once; the poll has to set it
    // again.
    const auto uuid = std::exchange(c.travel_hint, std::nullopt);
    if (!uuid) co_return;
    const auto now = s.clock->now();
    if (c.last_hint && c.last_hint->first == *uuid && now - c.last_hint->second < hint_pause) {
        // Renewing the time makes a steady push count as one: pushes at 0, 0.5 and 1.2 s give a
        // single hint, since no gap reaches a second.
        c.last_hint->second = now;
        co_return;
    }
    c.last_hint = std::make_pair(*uuid, now);
    // This second limit is per device and is not renewed by refused pushes: after a hint at 0 s, a
    // push at 5 s is refused and one at 8 s goes through.
    if (auto it = c.hint_times.find(*uuid); it != c.hint_times.end() && now - it->second < hint_every) co_return;
    c.hint_times[*uuid] = now;

    auto hint_log = qc::log::get("quillomare_app::core::travel_hint");
    const std::string id = uuid->to_string();
    const auto* row = s.devices.rows.find(*uuid);
    if (!row) {
        hint_log->info("travel blocked by a place in the arrangement this machine has never seen — treated as a gap "
                       "uuid={}",
                       id);
        co_return;
    }
    if (s.devices.trust.devices.contains(*uuid)) {
        // Without an address there is nothing to dial, so the push is only logged.
        if (!row->address) {
            hint_log->info("travel blocked on a trusted peer not seen this run — waiting for it uuid={}", id);
            co_return;
        }
        hint_log->info("travel blocked on a trusted peer — redialing uuid={}", id);
        co_await lifecycle::dial(s, *uuid, qc::DialIntent::Manual);
        co_return;
    }
    hint_log->info("travel blocked — the two machines have never paired uuid={} name={}", id, row->name);
    lifecycle::UiMessage msg{lifecycle::ui::TravelHint{row->name, *uuid}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

// The order carries state from step to step. check_peer_paused may close the controlling span
// before poll_edges reads it, and poll_edges leaves the hint that take_travel_hint consumes. The
// resends come last, so an offer refused earlier in the tick gets another try before it ends.
asio::awaitable<void> on_input_tick(CoreState& s) {
    keyboard::drain_deferred(s);
    local_hand::detect_local_hand(s);
    // A held-back pointer is given back once the local hand has gone quiet.
    local_hand::expire_local_hand(s);
    check_peer_paused(s);
    co_await poll_edges(s);
    co_await take_travel_hint(s);
    keyboard::send_input_held(s);
    hold_guard::check_stalls(s);
    hold_guard::repeat_key(s);
    resend_controlling_state(s);
    resend_peer_paused(s);
}

}  // namespace quillomare::app::core::control

#include "app/core/controlled/inbound_apply_input.h"

#include "app/core/input/control.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/controlled/hold_guard.h"
#include "app/core/input/keyboard_key_state.h"
#include "app/core/input/keyboard.h"
#include "app/core/controlled/local_hand.h"
#include "app/core/input/screen_geometry.h"
#include "app/core/base/state.h"
#include "app/core/transfers/dragdrop.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/log.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillomare::app::core::inbound {
namespace {

namespace p = qc::packet;
using platform::input::Point;
using platform::input::ScreenRect;
using keyboard::SendMode;

constexpr std::array exit_sides{qc::Edge::Right, qc::Edge::Left, qc::Edge::Top, qc::Edge::Bottom};
constexpr std::uint8_t shift_and_alt_bits = 0x66;

qc::log::Logger apply_log() { return qc::log::get(log_target); }

void injection_failed(const platform::input::Result& r) {
    if (!r) apply_log()->warn("input injection failed: {}", r.error().to_string());
}

void set_anchor(CoreState& s, std::optional<Point> at) {
    s.input.control.local_anchor = at;
    s.input.control.anchor_ms = now_unix_ms(s);
}

void note_move_stats(CoreState& s, double dx, double dy) {
    if (!s.input.stats.on) return;
    const auto now = s.clock->now();
    auto& m = s.input.move_stats;
    if (!m) m = MoveStats{now};
    if (m->last_move) {
        const double gap = std::chrono::duration<double, std::milli>(now - *m->last_move).count();
        m->max_gap_ms = std::max(m->max_gap_ms, gap);
        if (gap > 20.0) ++m->gaps_over_20ms;
    }
    m->last_move = now;
    ++m->moves;
    m->max_step_px = std::max(m->max_step_px, std::hypot(dx, dy));
    if (now - m->window_start < std::chrono::seconds(1)) return;
    auto round1 = [](double v) { return std::round(v * 10.0) / 10.0; };
    qc::log::get("quillomare_app::core::support")
        ->info("inbound move cadence moves_per_s={} max_gap_ms={} max_step_px={} gaps_over_20ms={}", m->moves,
               round1(m->max_gap_ms), round1(m->max_step_px), m->gaps_over_20ms);
    *m = MoveStats{now, m->last_move};
}

// The pointer goes back to the controller at `position` along the side it left by.
void cross_back(CoreState& s, const qc::Uuid& sender, const std::vector<ScreenRect>& rects, const Point& to,
                double position) {
    auto& c = s.input.control;
    auto& capture = *s.input.platform.capture;
    if (capture.defer_crossing_back(to)) {
        const auto now = s.clock->now();
        if (!c.crossing_deferred_since) c.crossing_deferred_since = now;
        if (now - *c.crossing_deferred_since < crossing_dwell) {
            Point held = clamp_to_screens(rects, to);
            for (const auto& r : rects)
                if (held.x >= r.x && held.x <= r.x + r.width && held.y >= r.y && held.y <= r.y + r.height) {
                    held = {inset_coordinate(r.x, r.width, held.x), inset_coordinate(r.y, r.height, held.y)};
                    break;
                }
            set_anchor(s, held);
            (void)s.input.platform.injector->move_to(held.x, held.y);
            return;
        }
    } else {
        c.crossing_deferred_since.reset();
    }
    // A reverse drag: the files go back to the controller, which drops them on its own
    // release. Announced while it still controls this computer, so it takes the drop as its own.
    auto drag = capture.detect_drag_at_crossing();
    if (drag && !drag->entries.empty()) capture.cancel_local_drag();
    transfers::start_drag_crossing(s, sender, control::carried_paths(drag));
    control::end_controlled_span(s);
    keyboard::send_input_packet(s, sender, qc::Packet{p::EdgeLeave{0, position}}, SendMode::Parkable);
    apply_log()->info("cursor crossed back — control returned from={}", sender.to_string());
}

void hand_off(CoreState& s, const qc::Uuid& sender, const qc::Uuid& to, qc::Edge side, double position) {
    control::end_controlled_span(s);
    keyboard::send_input_packet(s, sender, qc::Packet{p::EdgeHandoff{0, to, side, position}}, SendMode::Parkable);
    apply_log()->info("cursor crossed toward a third machine — handing off from={} to={} edge={}", sender.to_string(),
                      to.to_string(), qc::edge_name(side));
}

void apply_move(CoreState& s, const qc::Uuid& sender, const p::MouseMove& m, bool hand) {
    auto& c = s.input.control;
    auto& injector = *s.input.platform.injector;
    if (hand) {
        c.motion_held_back = true;
        local_hand::set_local_hand(s, true);
        return;
    }
    note_move_stats(s, m.dx, m.dy);
    const auto rects = s.input.platform.screens->screen_rects();
    // Planned from where the injector put the pointer while it knows: a query of the display
    // server per move costs a round trip. After the local hand had the pointer, it is wherever
    // the hand left it.
    const auto known = c.motion_held_back ? std::nullopt : injector.known_position();
    const auto cursor = known ? std::expected<Point, platform::input::PlatformError>(*known)
                              : s.input.platform.screens->cursor_pos();
    if (!rects || !cursor) {
        set_anchor(s, std::nullopt);
        injection_failed(injector.move_by(m.dx, m.dy));
        return;
    }
    if (std::exchange(c.motion_held_back, false)) {
        local_hand::set_local_hand(s, false);
        (void)injector.move_to(cursor->x, cursor->y);
    }
    const Point to{cursor->x + m.dx, cursor->y + m.dy};
    if (c.controlled() && !c.input_locked) {
        if (auto f = exit_fraction(*rects, *c.entry_edge, *cursor, to)) {
            cross_back(s, sender, *rects, to, *f);
            return;
        }
        std::optional<qc::Uuid> hint;
        for (const auto side : exit_sides) {
            if (side == *c.entry_edge) continue;
            const auto f = exit_fraction(*rects, side, *cursor, to);
            if (!f) continue;
            const auto next = control::crossing_target(s, side, *f);
            if (next.peer) {
                if (*next.peer == c.controller)
                    cross_back(s, sender, *rects, to, next.position);
                else
                    hand_off(s, sender, *next.peer, side, next.position);
                return;
            }
            if (!hint) hint = next.hint;
        }
        if (hint) c.travel_hint = hint;
    }
    set_anchor(s, clamp_to_screens(*rects, to));
    injection_failed(injector.move_by(m.dx, m.dy));
}

void apply_warp(CoreState& s, const p::MouseWarp& w, bool hand) {
    if (hand) {
        s.input.control.motion_held_back = true;
        local_hand::set_local_hand(s, true);
        return;
    }
    const auto rects = s.input.platform.screens->screen_rects();
    set_anchor(s, rects ? clamp_to_screens(*rects, Point{w.x, w.y}) : Point{w.x, w.y});
    injection_failed(s.input.platform.injector->move_to(w.x, w.y));
}

void apply_button(CoreState& s, const p::MouseButtonPacket& b, bool hand) {
    auto& injector = *s.input.platform.injector;
    if (hand) {
        local_hand::set_local_hand(s, true);
        if (b.pressed) {
            apply_log()->debug("inbound button down dropped — the local hand owns the pointer button={}",
                               static_cast<int>(b.button.tag));
            return;
        }
        injection_failed(injector.button(b.button, false));
        return;
    }
    if (b.pressed && b.button == qc::MouseButton::Left) s.input.platform.capture->before_remote_left_press();
    injection_failed(injector.button(b.button, b.pressed));
}

void apply_scroll(CoreState& s, const p::Scroll& w, bool hand) {
    if (hand) {
        local_hand::set_local_hand(s, true);
        return;
    }
    constexpr double cap = max_scroll_notches * scroll_units_per_notch;
    injection_failed(s.input.platform.injector->scroll(std::clamp(w.dx, -cap, cap), std::clamp(w.dy, -cap, cap)));
}

void apply_key_down(CoreState& s, const p::KeyDown& k) {
    if (keyboard::is_modifier_usage(k.keycode)) return;
    hold_guard::arm_repeat(s, k.keycode, k.modifiers, std::nullopt);
    injection_failed(s.input.platform.injector->key(k.keycode, k.modifiers, true));
}

void apply_key_up(CoreState& s, const p::KeyUp& k) {
    if (keyboard::is_modifier_usage(k.keycode)) return;
    auto& repeat = s.input.control.key_repeat;
    if (repeat && repeat->usage == k.keycode) repeat.reset();
    injection_failed(s.input.platform.injector->key(k.keycode, k.modifiers, false));
}

void apply_text(CoreState& s, const p::KeyText& t) {
    hold_guard::arm_repeat(s, t.keycode, 0, t.text);
    auto& injector = *s.input.platform.injector;
    // A platform that cannot type the text still gets the key, released by its KeyUp.
    if (!injector.text(t.text)) injection_failed(injector.key(t.keycode, 0, true));
}

}  // namespace

bool valid_key_text(std::string_view text) {
    if (text.empty() || text.size() > max_key_text_bytes) return false;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (lead < 0x80) {
            len = 1;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            len = 2;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4;
            cp = lead & 0x07u;
        } else {
            return false;
        }
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cont & 0x3Fu);
        }
        constexpr std::array<std::uint32_t, 5> min_of_len{0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_of_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
        i += len;
    }
    return true;
}

void apply_modifier_mask(CoreState& s, std::uint8_t wanted) {
    auto& mods = s.input.control.inbound_mods;
    if (mods == wanted) return;
    auto& injector = s.input.platform.injector;
    if (!injector) {
        mods = wanted;
        return;
    }
    for (int i = 0; i < 8; ++i) {
        const auto bit = static_cast<std::uint8_t>(1u << i);
        if ((mods & bit) == (wanted & bit)) continue;
        const bool press = (wanted & bit) != 0;
        if (auto r = injector->key(keyboard::left_ctrl + static_cast<std::uint32_t>(i), wanted, press); !r) {
            apply_log()->warn("modifier reconcile failed: {}", r.error().to_string());
            continue;
        }
        mods = static_cast<std::uint8_t>(press ? (mods | bit) : (mods & ~bit));
    }
}

void note_injected_key(CoreState& s, std::uint32_t usage, bool pressed) {
    auto& c = s.input.control;
    if (pressed)
        c.injected_held[usage] = s.clock->now();
    else
        c.injected_held.erase(usage);
    c.stalled_keys.erase(usage);
}

void apply_input(CoreState& s, const qc::Uuid& sender, const qc::Packet& packet) {
    if (!s.input.platform.capture || !s.input.platform.injector || !s.input.platform.screens) return;
    const bool hand = local_hand::hand_active(s);
    auto& c = s.input.control;
    dragdrop::on_controller_input(s, sender);

    if (const auto* k = packet.get_if<p::KeyDown>()) {
        apply_modifier_mask(s, k->modifiers);
        if (!keyboard::is_modifier_usage(k->keycode)) note_injected_key(s, k->keycode, true);
        apply_key_down(s, *k);
    } else if (const auto* k = packet.get_if<p::KeyUp>()) {
        apply_modifier_mask(s, k->modifiers);
        if (!keyboard::is_modifier_usage(k->keycode)) note_injected_key(s, k->keycode, false);
        apply_key_up(s, *k);
    } else if (const auto* t = packet.get_if<p::KeyText>()) {
        if (!valid_key_text(t->text)) {
            apply_log()->debug("malformed KeyText dropped");
            return;
        }
        // Typed text must not turn into a shortcut: Ctrl and GUI are let go first.
        apply_modifier_mask(s, static_cast<std::uint8_t>(c.inbound_mods & shift_and_alt_bits));
        if (!keyboard::is_modifier_usage(t->keycode)) note_injected_key(s, t->keycode, true);
        apply_text(s, *t);
    } else if (const auto* b = packet.get_if<p::MouseButtonPacket>()) {
        if (!b->pressed && b->button == qc::MouseButton::Left && dragdrop::on_controller_release(s, sender)) return;
        if (!hand) apply_modifier_mask(s, b->modifiers);
        apply_button(s, *b, hand);
    } else if (const auto* m = packet.get_if<p::MouseMove>()) {
        apply_move(s, sender, *m, hand);
    } else if (const auto* w = packet.get_if<p::MouseWarp>()) {
        apply_warp(s, *w, hand);
    } else if (const auto* w = packet.get_if<p::Scroll>()) {
        apply_scroll(s, *w, hand);
    }
}

}  // namespace quillomare::app::core::inbound

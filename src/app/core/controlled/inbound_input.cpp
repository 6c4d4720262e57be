#include "app/core/controlled/inbound_input.h"

#include "app/core/controlled/inbound_apply_input.h"
#include "app/core/controlled/inbound_controlled.h"
#include "app/core/controlled/hold_guard.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <cmath>
#include <concepts>

namespace quillomare::app::core::inbound {
namespace {

namespace p = qc::packet;
using K = qc::PacketKind;

qc::log::Logger input_log() { return qc::log::get(log_target); }

std::uint64_t seq_of(const qc::Packet& packet) {
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            if constexpr (requires { { v.seq } -> std::convertible_to<std::uint64_t>; }) return v.seq;
            return 0;
        },
        static_cast<const qc::PacketVariant&>(packet));
}

bool platform_ready(const CoreState& s) {
    return s.input.platform.capture && s.input.platform.injector && s.input.platform.screens;
}

bool from_controller(const CoreState& s, const qc::Uuid& sender) {
    return s.input.control.controlled() && s.input.control.controller == sender;
}

// Pointer numbers that are not finite never reach the arithmetic.
bool finite_pointer(const qc::Packet& packet) {
    if (const auto* m = packet.get_if<p::MouseMove>()) return std::isfinite(m->dx) && std::isfinite(m->dy);
    if (const auto* w = packet.get_if<p::MouseWarp>()) return std::isfinite(w->x) && std::isfinite(w->y);
    if (const auto* w = packet.get_if<p::Scroll>()) return std::isfinite(w->dx) && std::isfinite(w->dy);
    return true;
}

std::uint32_t key_usage(const qc::Packet& packet) {
    if (const auto* k = packet.get_if<p::KeyDown>()) return k->keycode;
    if (const auto* k = packet.get_if<p::KeyUp>()) return k->keycode;
    if (const auto* k = packet.get_if<p::KeyText>()) return k->keycode;
    return 0;
}

void to_controller(CoreState& s, const qc::Uuid& sender, const qc::Packet& packet) {
    if (!from_controller(s, sender)) {
        input_log()->debug("input packet ignored — sender does not control us from={}", sender.to_string());
        return;
    }
    apply_input(s, sender, packet);
}

}  // namespace

bool is_sequenced(const qc::Packet& packet) {
    switch (packet.kind()) {
        case K::MouseMove:
        case K::MouseWarp:
        case K::MouseButton:
        case K::Scroll:
        case K::KeyDown:
        case K::KeyUp:
        case K::KeyText:
        case K::ClipboardText:
        case K::ClipFilesOffer:
        case K::ClipFilesOfferPart:
        case K::EdgeEnter:
        case K::EdgeLeave:
        case K::EdgeHandoff:
        case K::InputLockToggle:
        case K::Focus:
        case K::PointerHeld: return true;
        default: return false;
    }
}

bool accept_sequence(CoreState& s, const qc::Uuid& sender, const qc::Packet& packet) {
    if (!is_sequenced(packet)) return true;
    auto it = s.pairing.sessions.find(sender);
    if (it == s.pairing.sessions.end()) return true;
    const auto seq = seq_of(packet);
    if (seq <= it->second.last_in_seq) {
        input_log()->debug("dropping stale/duplicate input packet from={} seq={}", sender.to_string(), seq);
        return false;
    }
    it->second.last_in_seq = seq;
    return true;
}

asio::awaitable<bool> handle_input_packet(CoreState& s, const qc::Uuid& sender, const qc::Packet& packet) {
    switch (packet.kind()) {
        case K::MouseMove:
        case K::MouseWarp:
        case K::MouseButton:
        case K::Scroll:
        case K::VideoFrame:
        case K::VideoConfig:
        case K::VideoNack:
        case K::VideoStats:
            if (!platform_ready(s)) co_return true;
            if (!finite_pointer(packet)) {
                input_log()->debug("pointer packet with a number that is not finite dropped from={}",
                                   sender.to_string());
                co_return true;
            }
            to_controller(s, sender, packet);
            co_return true;
        case K::KeyDown:
        case K::KeyUp:
        case K::KeyText:
            if (!platform_ready(s)) co_return true;
            if (key_usage(packet) > max_key_usage) {
                input_log()->debug("key usage out of range dropped from={} usage={}", sender.to_string(),
                                   key_usage(packet));
                co_return true;
            }
            if (!may_feed_keys(s, sender)) {
                to_controller(s, sender, packet);
                co_return true;
            }
            if (pass_key_stream(s, sender, packet)) apply_input(s, sender, packet);
            co_return true;
        case K::InputHeld:
            if (!platform_ready(s)) co_return true;
            if (!may_feed_keys(s, sender)) {
                if (!from_controller(s, sender))
                    input_log()->debug("input packet ignored — sender does not control us from={}", sender.to_string());
                co_return true;
            }
            hold_guard::confirm_held(s, sender, *packet.get_if<p::InputHeld>());
            co_return true;
        case K::EdgeEnter:
            if (platform_ready(s)) co_await on_edge_enter(s, sender, *packet.get_if<p::EdgeEnter>());
            co_return true;
        case K::EdgeLeave:
            if (platform_ready(s)) co_await on_edge_leave(s, sender, *packet.get_if<p::EdgeLeave>());
            co_return true;
        case K::EdgeHandoff:
            if (platform_ready(s)) co_await on_edge_handoff(s, sender, *packet.get_if<p::EdgeHandoff>());
            co_return true;
        case K::InputLockToggle:
            if (platform_ready(s)) co_await on_input_lock_toggle(s, sender);
            co_return true;
        case K::Focus:
            if (platform_ready(s)) on_focus(s, sender, *packet.get_if<p::Focus>());
            co_return true;
        case K::PointerHeld:
            if (platform_ready(s)) on_pointer_held(s, sender, *packet.get_if<p::PointerHeld>());
            co_return true;
        default: co_return false;
    }
}

}  // namespace quillomare::app::core::inbound

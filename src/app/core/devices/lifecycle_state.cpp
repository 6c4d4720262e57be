#include "app/core/devices/lifecycle_state.h"

#include "app/core/clipboard/clipboard.h"

#include "app/core/arrangement/arrangement.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/input/capture_edges.h"
#include "app/core/input/control.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/keyboard.h"
#include "app/core/pairing/peer_tokens.h"
#include "app/core/pairing/session_link.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/core/service/updates.h"
#include "app/trust_store.h"
#include "core/layout.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::lifecycle {
namespace {

namespace ql = quillomare::core::layout;

qc::log::Logger state_log() { return qc::log::get(log_target); }

constexpr std::uint16_t default_session_port = 41420;

// "ip:port", an IPv6 address in brackets.
std::string socket_text(const asio::ip::address& ip, std::uint16_t port) {
    return ip.is_v6() ? fmt::format("[{}]:{}", ip.to_string(), port) : fmt::format("{}:{}", ip.to_string(), port);
}

void remember_trusted_address(CoreState& s, const qc::Uuid& peer) {
    auto addr = s.devices.peer_addrs.find(peer);
    if (addr == s.devices.peer_addrs.end()) return;
    std::uint16_t port = default_session_port;
    if (const auto* row = s.devices.rows.find(peer); row && row->address && row->address->address() == addr->second &&
                                                 row->address->port() != 0)
        port = row->address->port();
    if (s.devices.trust.remember_address(peer, socket_text(addr->second, port))) trust_store::save_trust_store(s.devices.trust);
}

void pull_update_check_forward(CoreState& s, const net::PeerIntro& intro) {
    const auto caps = support::parse_capabilities(intro.features, support::rig_no_caps(*s.env));
    if (caps.build) updates::pull_update_check_forward(s, *caps.build);
}

// Places the peer; true when the arrangement changed.
bool place_peer(CoreState& s, const qc::Uuid& peer) {
    auto& layout = s.settings.layout;
    auto present = arrangement::present_machines(s);
    present.insert(peer);
    if (const auto* place = ql::find_place(layout, peer)) {
        bool changed = false;
        if (peer != s.own_uuid) {
            const auto restricted = ql::retain_present(layout, present);
            auto group = ql::connected_set(restricted, s.own_uuid);
            const bool attached = group.contains(peer);
            group.insert(s.own_uuid);
            group.erase(peer);
            if (!attached || ql::overlaps_any(restricted, peer, *place)) {
                const qc::Place seat = ql::snap_to_neighbour(restricted, peer, *place, group);
                if (!(seat == *place)) {
                    layout.places[peer] = seat;
                    changed = true;
                    state_log()->info("returning device re-seated beside the fleet (ADR-266)");
                }
            }
        }
        auto copy = ql::retain_present(layout, present);
        const auto moved = ql::close_gaps(copy, s.own_uuid);
        arrangement::write_back(layout, copy);
        if (moved > 0) {
            state_log()->info("re-attached present machines that only touched absent ones (ADR-266) rejoined={}",
                              moved);
            changed = true;
        }
        return changed;
    }
    const auto own = arrangement::own_desktop_size(s);
    ql::set_screen_size_unanchored(layout, s.own_uuid, own.w, own.h);
    // The real size arrives with the peer's DesktopChanged.
    ql::auto_place(layout, peer, ql::kDefaultWidth, ql::kDefaultHeight, s.own_uuid);
    state_log()->info("device placed in the arrangement uuid={}", peer.to_string());
    return true;
}

std::uint32_t clamp_u32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

asio::awaitable<void> device_connected(CoreState& s, net::PeerIntro intro, events::SessionPtr session,
                                       bool initiated_by_us, std::optional<RunningRunner> running) {
    const qc::Uuid peer = intro.uuid;
    const auto* row = s.devices.rows.find(peer);
    const bool was_reconnecting = row && row->state == DeviceState::Reconnecting;

    SessionHandle handle;
    if (running) {
        handle.gen = running->gen;
        handle.runner = std::move(running->task);
    } else {
        handle.gen = ++s.pairing.session_generation;
        handle.runner = session_link::start_runner(s, peer, handle.gen, session);
    }
    handle.session = std::move(session);
    handle.started = s.clock->now();
    handle.initiated_by_us = initiated_by_us;
    s.pairing.sessions.insert_or_assign(peer, std::move(handle));  // an older handle ends with its runner

    s.pairing.peer_caps[peer] = peer_tokens::kept_tokens(intro.features);
    s.devices.dial_suppressed.erase(peer);
    pull_update_check_forward(s, intro);
    s.devices.lost_unexpectedly.erase(peer);
    remember_trusted_address(s, peer);
    set_trusted(s.devices.rows, peer, true);
    set_device_state(s.devices.rows, peer, DeviceState::Connected);

    if (place_peer(s, peer)) co_await arrangement::commit_layout(s);
    if (auto side = ql::touching_side(s.settings.layout, s.own_uuid, peer))
        state_log()->info("device sits on a screen edge uuid={} edge={}", peer.to_string(), static_cast<int>(*side));
    else
        state_log()->info("device is reached by chaining, not a shared edge uuid={}", peer.to_string());

    if (auto it = s.pairing.sessions.find(peer); it != s.pairing.sessions.end()) {
        const auto own = arrangement::own_desktop_size(s);
        qc::Packet size{qc::packet::DesktopChanged{qc::DesktopSize{clamp_u32(own.w), clamp_u32(own.h)}}};
        session_link::offer(it->second.session, std::move(size), session_link::Queue::B);
        arrangement::send_layout(s, peer);
    }
    capture_edges::arm_capture_edges(s);
    co_await control::warn_elevated_input(s);
    co_await push_devices(s);
    clipboard::reannounce_to(s, peer);
    if (s.input.control.focus_held)
        keyboard::send_input_packet(s, peer, qc::Packet{qc::packet::Focus{0, true}}, keyboard::SendMode::Parkable);
    control::sync_keyboard_follow(s);
    if (was_reconnecting) {
        s.services->show_notification("Quillomare", fmt::format("Reconnected to {}", intro.device_name));
        state_log()->info("recovered after an unexpected drop peer={}", peer.to_string());
    }
    state_log()->info("connected peer={}", peer.to_string());
}

}  // namespace quillomare::app::core::lifecycle

#include "app/core/input/keyboard.h"

#include "app/core/pairing/session_link.h"
#include "app/core/base/state.h"
#include "core/log.h"

#include <concepts>

namespace quillomare::app::core::keyboard {
namespace {

using net::queue::SendResult;

qc::log::Logger log() { return qc::log::get(log_target); }

void set_seq(qc::Packet& packet, std::uint64_t seq) {
    std::visit(
        [seq](auto& p) {
            if constexpr (requires { { p.seq } -> std::same_as<std::uint64_t&>; }) p.seq = seq;
        },
        static_cast<qc::PacketVariant&>(packet));
}

void dropped(const qc::Uuid& peer, const qc::Packet& packet) {
    log()->debug("coalescible input packet dropped: {} target={}",
                 qc::packet_kind_name(static_cast<std::uint8_t>(packet.kind())), peer.to_string());
}

}  // namespace

Sent send_input_packet(CoreState& s, const qc::Uuid& peer, qc::Packet packet, SendMode mode) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) return Sent::NoSession;
    auto& session = it->second;
    auto& c = s.input.control;
    s.input.control.last_input_sent_at = s.clock->now();
    const auto before = c.outbound_seq;

    if (mode == SendMode::Coalescible && !session.deferred.empty()) {
        dropped(peer, packet);
        return Sent::Dropped;
    }
    c.outbound_seq = before + 1;
    set_seq(packet, c.outbound_seq);
    if (mode == SendMode::Parkable && !session.deferred.empty()) {
        park_packet(session, peer, std::move(packet));
        return Sent::Parked;
    }
    switch (session_link::try_offer(session.session, packet, session_link::Queue::A)) {
        case SendResult::Sent: return Sent::Queued;
        case SendResult::Full:
            if (mode == SendMode::Parkable) {
                park_packet(session, peer, std::move(packet));
                return Sent::Parked;
            }
            break;
        case SendResult::Closed: break;
    }
    c.outbound_seq = before;
    dropped(peer, packet);
    return Sent::Dropped;
}

void park_packet(SessionHandle& session, const qc::Uuid& peer, qc::Packet packet) {
    const auto pushed = session.deferred.push(std::move(packet));
    if (pushed.was_empty) log()->warn("outbound input queue full — parking key/control packets target={}", peer.to_string());
    if (pushed.shed) log()->warn("deferred input overflow — oldest packet shed target={}", peer.to_string());
}

void drain_deferred(CoreState& s) {
    for (auto& [peer, session] : s.pairing.sessions) {
        auto& q = session.deferred;
        while (!q.empty()) {
            const auto r = session_link::try_offer(session.session, q.front(), session_link::Queue::A);
            if (r == SendResult::Sent) {
                q.pop_front();
            } else {
                if (r == SendResult::Closed) q.clear();
                break;
            }
        }
    }
}

void set_focus_held(CoreState& s, bool held) {
    if (s.input.control.focus_held == held) return;
    s.input.control.focus_held = held;
    for (auto& [peer, session] : s.pairing.sessions)
        send_input_packet(s, peer, qc::Packet{qc::packet::Focus{0, held}}, SendMode::Parkable);
}

}  // namespace quillomare::app::core::keyboard

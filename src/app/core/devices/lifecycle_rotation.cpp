#include "app/core/devices/lifecycle_rotation.h"

#include "app/core/base/state.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/pairing/session_events.h"
#include "core/log.h"

namespace quillomare::app::core::lifecycle {
namespace {

qc::log::Logger rotation_log() { return qc::log::get(log_target); }

}  // namespace

asio::awaitable<void> redial_session(CoreState& s, qc::Uuid peer, std::string reason) {
    auto it = s.pairing.sessions.find(peer);
    if (it == s.pairing.sessions.end()) co_return;
    const auto gen = it->second.gen;
    rotation_log()->info("redialing the session uuid={} why={}", peer.to_string(), reason);
    {
        auto handle = std::move(it->second);
        s.pairing.sessions.erase(it);
    }  // the handle goes here: its tasks end and the connection closes
    co_await session_events::on_session_closed(s, events::SessionClosed{peer, gen, false});
    co_await dial(s, peer, qc::DialIntent::Recover);
}

bool busy_with(const CoreState& s, const qc::Uuid& peer) {
    if (s.input.control.controlling == peer) return true;
    if (s.input.control.entry_edge && s.input.control.controller == peer) return true;
    if (s.extend && s.extend->peer == peer) return true;
    // Transfers, drops and paste pulls join this test as the core grows them.
    return false;
}

asio::awaitable<void> rotate_aged_sessions(CoreState& s) {
    std::vector<LiveSession> live;
    live.reserve(s.pairing.sessions.size());
    for (const auto& [peer, handle] : s.pairing.sessions) live.push_back({peer, handle.started});
    const auto due = sessions_to_rotate(s.own_uuid, live, s.clock->now(),
                                        [&s](const qc::Uuid& peer) { return !busy_with(s, peer); });
    for (const auto& peer : due) {
        std::string reason(rotate_reason);
        co_await redial_session(s, peer, std::move(reason));
    }
}

}  // namespace quillomare::app::core::lifecycle

/*
 * Records signs of life from a peer. Each round trip stamps last_rtt_at, which the pairing gate
 * later reads to judge whether the live peer still answers, feeds the extend session's link
 * statistics if one runs with that peer, and goes to the UI. Pings add clock samples, for live
 * sessions only.
 */
#include "app/core/pairing/peer_events.h"

#include "app/core/base/state.h"
#include "core/log.h"

#include <cmath>

namespace quillomare::app::core::peer_events {
namespace {

qc::log::Logger log() { return qc::log::get("quillomare_app::core::events"); }

bool knows(const CoreState& s, const qc::Uuid& peer) {
    return s.pairing.sessions.contains(peer) || s.pairing.pending.contains(peer);
}

}  // namespace

asio::awaitable<void> on_rtt(CoreState& s, events::Rtt ev) {
    if (!knows(s, ev.peer)) co_return;
    s.pairing.last_rtt_at[ev.peer] = s.clock->now();
    if (s.extend && s.extend->peer == ev.peer) {
        // The host task reads the newest round trip from here.
        const double ms = std::round(ev.rtt_ms);
        // The finite check guards the cast, since NaN or infinity has no integer value: 12.6 is
        // stored as 13, NaN or -3 as 0.
        s.extend->link_stats->rtt_ms.store(ms > 0 && std::isfinite(ms) ? static_cast<std::uint64_t>(ms) : 0);
        s.extend->link_stats->rtt_samples.fetch_add(1);
        log()->info("latency uuid={} rtt_ms={} extend_active=true", ev.peer.to_string(), ev.rtt_ms);
    } else
        log()->debug("latency uuid={} rtt_ms={}", ev.peer.to_string(), ev.rtt_ms);
    lifecycle::UiMessage msg{lifecycle::ui::Latency{ev.peer, ev.rtt_ms}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

asio::awaitable<void> on_peer_ping(CoreState& s, events::PeerPing ev) {
    if (!s.pairing.sessions.contains(ev.peer)) co_return;
    auto& samples = s.pairing.clock_samples[ev.peer];
    if (!samples) samples = std::make_shared<ClockSamples>();
    samples->add(now_unix_ms(s), ev.offset_ms);
    co_return;
}

}  // namespace quillomare::app::core::peer_events

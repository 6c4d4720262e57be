/*
 * Settles pairings that wait for the user, either by the answer or by age. In both cases the entry
 * leaves the pending map, typed_connect::pairing_settled learns how it ended, and the next prompt
 * is chosen from what remains. An accepted session goes on to lifecycle::device_connected together
 * with its runner; a refused one gets a Bye and is dropped. The entries themselves are made in
 * on_session_up.
 */
#include "app/core/pairing/pairing.h"

#include "app/core/devices/lifecycle.h"
#include "app/core/devices/lifecycle_state.h"
#include "app/core/devices/typed_connect.h"
#include "app/core/pairing/session_link.h"
#include "app/core/base/state.h"
#include "app/trust_store.h"
#include "core/log.h"
#include "net/identity.h"

namespace quillomare::app::core::pairing {
namespace {

using lifecycle::UiMessage;
namespace ui = lifecycle::ui;

qc::log::Logger log() { return qc::log::get(lifecycle::log_target); }

asio::awaitable<void> resolved(CoreState& s, const qc::Uuid& peer) {
    UiMessage msg{ui::PairingResolved{peer}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace

std::string pairing_code(std::span<const std::uint8_t, 32> handshake_hash) {
    return net::identity::format_fingerprint(handshake_hash.first<12>());
}

std::optional<qc::Uuid> next_to_prompt(const PendingMap& pending) {
    const PendingMap::value_type* best = nullptr;
    for (const auto& entry : pending)
        if (!best || entry.second.arrived < best->second.arrived) best = &entry;
    if (!best) return std::nullopt;
    return best->first;
}

std::vector<qc::Uuid> expired(const PendingMap& pending, qc::MonoTime now) {
    std::vector<qc::Uuid> out;
    for (const auto& [uuid, p] : pending)
        if (now - p.arrived > pending_lifetime) out.push_back(uuid);
    return out;
}

asio::awaitable<void> show_next_prompt(CoreState& s) {
    const auto next = next_to_prompt(s.pairing.pending);
    if (!next) co_return;
    const auto* row = s.devices.rows.find(*next);
    if (!row) co_return;
    const auto& p = s.pairing.pending.at(*next);
    UiMessage msg{ui::PairingPrompt{*row, pairing_code(p.handshake_hash)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

asio::awaitable<void> decide(CoreState& s, qc::Uuid peer, bool accept) {
    // The entry is taken out before the first co_await, so a second answer or an eviction that
    // runs while this one is suspended finds nothing and cannot settle the same pairing twice.
    auto node = s.pairing.pending.extract(peer);
    if (node.empty()) {
        // Expired, or answered twice.
        co_await resolved(s, peer);
        co_return;
    }
    PendingPairing p = std::move(node.mapped());
    if (accept) {
        s.pairing.rejected.erase(peer);
        s.devices.trust.add(peer, p.intro.device_name, p.peer_key, now_unix_ms(s));
        trust_store::save_trust_store(s.devices.trust);  // a failure is logged there; the record stays
        log()->info("pairing accepted peer={}", peer.to_string());
        // The runner was started when the session was parked, so it is handed on with its gen
        // instead of starting a second one on the same session.
        std::optional<lifecycle::RunningRunner> running{lifecycle::RunningRunner{std::move(p.runner), p.gen}};
        co_await lifecycle::device_connected(s, std::move(p.intro), std::move(p.session), p.initiated_by_us,
                                             std::move(running));
        co_await typed_connect::pairing_settled(s, peer, true);
    } else {
        s.pairing.rejected.insert(peer);
        // The Bye needs the session, so it goes out before the runner is aborted and the pointer
        // reset.
        session_link::send_bye(p.session, qc::ByeReason::UserDisconnected);
        p.runner.abort();
        p.session.reset();
        log()->info("pairing rejected peer={}", peer.to_string());
        lifecycle::set_device_state(s.devices.rows, peer, lifecycle::DeviceState::Discovered);
        co_await lifecycle::push_devices(s);
        co_await typed_connect::pairing_settled(s, peer, false);
    }
    co_await show_next_prompt(s);
}

asio::awaitable<void> evict_expired(CoreState& s) {
    // The uuids are copied out first, so the loop may erase entries and suspend without holding an
    // iterator into the map. The age test is strict: a pairing exactly 90 s old stays for the next
    // round.
    const auto old = expired(s.pairing.pending, s.clock->now());
    for (const auto& uuid : old) {
        s.pairing.pending.erase(uuid);
        lifecycle::set_device_state(s.devices.rows, uuid, lifecycle::DeviceState::Discovered);
        log()->info("evicting unanswered pending pairing uuid={}", uuid.to_string());
        co_await resolved(s, uuid);
        co_await typed_connect::pairing_settled(s, uuid, false);
    }
    if (old.empty()) co_return;
    co_await lifecycle::push_devices(s);
    co_await show_next_prompt(s);
}

}  // namespace quillomare::app::core::pairing

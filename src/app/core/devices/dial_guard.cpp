#include "app/core/devices/dial_guard.h"

#include <algorithm>
#include <limits>

#include "app/core/base/state.h"
#include "core/log.h"

namespace quillomare::app::core::dial_guard {

std::chrono::seconds delay_for(std::uint32_t failures) {
    const auto n = std::clamp<std::uint32_t>(failures, 1, delays.size());
    return delays[n - 1];
}

bool backing_off(const BackoffMap& map, const qc::Uuid& peer, qc::MonoTime now) {
    auto it = map.find(peer);
    return it != map.end() && now < it->second.deadline;
}

bool note_failure(BackoffMap& map, const qc::Uuid& peer, qc::MonoTime now) {
    auto& record = map[peer];
    if (record.failures < std::numeric_limits<std::uint32_t>::max()) ++record.failures;
    const auto delay = delay_for(record.failures);
    record.deadline = now + delay;
    qc::log::get(log_target)
        ->info("dial failed — automatic reconnect backs off uuid={} failures={} retry_in_secs={}", peer.to_string(),
               record.failures, delay.count());
    return record.failures == 1;
}

void clear(BackoffMap& map, const qc::Uuid& peer) { map.erase(peer); }

bool backing_off(const CoreState& s, const qc::Uuid& peer) { return backing_off(s.devices.dial_backoff, peer, s.clock->now()); }
bool note_failure(CoreState& s, const qc::Uuid& peer) { return note_failure(s.devices.dial_backoff, peer, s.clock->now()); }
void clear(CoreState& s, const qc::Uuid& peer) { clear(s.devices.dial_backoff, peer); }

}  // namespace quillomare::app::core::dial_guard

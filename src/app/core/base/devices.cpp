#include "app/core/base/devices.h"

namespace quillomare::app::core::devices {

std::string_view to_string(DeviceState state) {
    switch (state) {
        case DeviceState::Discovered: return "Discovered";
        case DeviceState::Connecting: return "Connecting";
        case DeviceState::Authenticating: return "Authenticating";
        case DeviceState::Connected: return "Connected";
        case DeviceState::Reconnecting: return "Reconnecting";
        case DeviceState::Offline: return "Offline";
    }
    return "Discovered";
}

DiscoveredDevice* DeviceTable::find(const qc::Uuid& uuid) {
    auto it = rows_.find(uuid);
    return it == rows_.end() ? nullptr : &it->second;
}

const DiscoveredDevice* DeviceTable::find(const qc::Uuid& uuid) const {
    auto it = rows_.find(uuid);
    return it == rows_.end() ? nullptr : &it->second;
}

std::size_t DeviceTable::untrusted_count() const { return untrusted_; }

bool DeviceTable::evict_oldest_untrusted(DeviceState state) {
    auto victim = rows_.end();
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        const auto& r = it->second;
        if (r.trusted || r.state != state) continue;
        if (victim == rows_.end() || r.last_heard_ms < victim->second.last_heard_ms) victim = it;
    }
    if (victim == rows_.end()) return false;
    rows_.erase(victim);
    --untrusted_;
    return true;
}

bool DeviceTable::insert(DiscoveredDevice row, bool force) {
    if (rows_.contains(row.uuid)) return false;
    if (!row.trusted && untrusted_ >= untrusted_cap_) {
        if (!evict_oldest_untrusted(DeviceState::Offline)) {
            if (!force) return false;
            evict_oldest_untrusted(DeviceState::Discovered);
        }
    }
    if (!row.trusted) ++untrusted_;
    const auto key = row.uuid;
    rows_.emplace(key, std::move(row));
    return true;
}

void DeviceTable::set_trusted(const qc::Uuid& uuid, bool trusted) {
    auto* row = find(uuid);
    if (!row || row->trusted == trusted) return;
    row->trusted = trusted;
    if (trusted)
        --untrusted_;
    else
        ++untrusted_;
}

}  // namespace quillomare::app::core::devices

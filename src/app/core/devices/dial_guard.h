#pragma once
// Back-off of automatic dials per device after failed dials: 5, 15, 45, 120, then 300 s.
// A manual dial never asks; `Connect` clears the record first.

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "app/core/base/devices_state.h"
#include "core/clock.h"
#include "core/uuid.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::dial_guard {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::dial_guard";

inline constexpr std::array<std::chrono::seconds, 5> delays = {
    std::chrono::seconds{5}, std::chrono::seconds{15}, std::chrono::seconds{45}, std::chrono::seconds{120},
    std::chrono::seconds{300}};

using devices::Backoff;
using devices::BackoffMap;

// The delay after the `failures`-th failure in a row (1-based; 0 counts as 1).
std::chrono::seconds delay_for(std::uint32_t failures);

// True while the device's deadline lies in the future.
bool backing_off(const BackoffMap& map, const qc::Uuid& peer, qc::MonoTime now);

// Counts one failed dial and sets the deadline; true when it is the first in a row.
bool note_failure(BackoffMap& map, const qc::Uuid& peer, qc::MonoTime now);

void clear(BackoffMap& map, const qc::Uuid& peer);

// The same on the core's records, at the core's monotonic now.
bool backing_off(const CoreState& state, const qc::Uuid& peer);
bool note_failure(CoreState& state, const qc::Uuid& peer);
void clear(CoreState& state, const qc::Uuid& peer);

}  // namespace quillomare::app::core::dial_guard

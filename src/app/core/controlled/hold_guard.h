#pragma once
// Keeps keys injected here from sticking: a key the controlling peer pressed must be
// confirmed by its held-keys report, or it is released before the system would repeat
// it; where the platform does not repeat injected keys itself, the core repeats the
// last pressed key while it is held.

#include "core/protocol/packet.h"
#include "core/uuid.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::hold_guard {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::hold_guard";
// An injected key unconfirmed for longer than this is released.
inline constexpr std::chrono::milliseconds stall_after{340};
// A held key repeats after this delay, then at this interval.
inline constexpr std::chrono::milliseconds repeat_delay{500};
inline constexpr std::chrono::milliseconds repeat_every{33};
// A held-keys report listing more keys is ignored.
inline constexpr std::size_t max_reported_keys = 16;

// Starts repeating `usage` (or typing `text` again) after the delay, unless the platform
// repeats held keys itself; any earlier repeat ends.
void arm_repeat(CoreState& state, std::uint32_t usage, std::uint8_t mods, std::optional<std::string> text);

// Ends the repeat of `usage`, then releases it here (mask 0; a failure is ignored).
void release_key(CoreState& state, std::uint32_t usage);

// The controlling peer's list of the keys it holds: listed keys are confirmed (a key the
// stall guard released is pressed again), injected keys it no longer lists are released.
void confirm_held(CoreState& state, const qc::Uuid& sender, const qc::packet::InputHeld& held);

// Input tick: releases keys unconfirmed for more than 340 ms.
void check_stalls(CoreState& state);

// Input tick: repeats the held key when its time has come.
void repeat_key(CoreState& state);

}  // namespace quillomare::app::core::hold_guard

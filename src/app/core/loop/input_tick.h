#pragma once
// When the core's input tick runs. The tick polls the cursor at the live edges and serves
// what input leaves waiting (held and repeating keys, deferred packets, drags, reports the
// UI had no room for); a computer with none of that sleeps without it. The core's state
// changes only in the loop's own turns, and the loop reads the period again after each, so
// whatever makes the tick needed starts it.

#include <chrono>
#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::input_tick {

inline constexpr std::chrono::milliseconds fast{10};
inline constexpr std::chrono::milliseconds slow{500};
// A pointer resting under the capture's watch is looked at this seldom: the watch wakes the
// poll at the next move, and the look only finds what it cannot see (another program's warp).
// The look waits for the first housekeeping tick after that, so both share one wake-up.
inline constexpr std::chrono::milliseconds watched{5000};

// `fast` while the cursor is polled or input is moving or held, `slow` while only a one-off
// hand-on waits (a travel hint, a paused report, the local hand's flag, a toast), `watched`
// while the polled pointer rests under the capture's watch and nothing else waits, none when
// nothing can happen.
std::optional<std::chrono::milliseconds> period(const CoreState& state);

// When the tick of that period is next due: `period` after the last one, except that the
// watched look is put off to the first housekeeping tick at or after that.
std::chrono::steady_clock::time_point due(const CoreState& state, std::chrono::milliseconds period);

}  // namespace quillomare::app::core::input_tick

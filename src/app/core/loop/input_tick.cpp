#include "app/core/loop/input_tick.h"

#include "app/core/base/state.h"
#include "app/core/input/control_edge_crossing.h"
#include "app/core/transfers/dragdrop.h"

#include <algorithm>

namespace quillomare::app::core::input_tick {

std::optional<std::chrono::milliseconds> period(const CoreState& s) {
    const auto& c = s.input.control;
    const bool moving = c.controlling || c.controlled() || s.input.motion.pending() || c.controlling_ui_stale ||
                        !c.held_keys.empty() || !c.injected_held.empty() || c.key_repeat.has_value() ||
                        dragdrop::needs_fast_tick(s);
    const bool parked = std::ranges::any_of(s.pairing.sessions, [](const auto& kv) { return !kv.second.deferred.empty(); });
    if (moving || parked) return fast;
    const bool leftover = c.travel_hint || c.local_hand || c.peer_paused || c.peer_paused_unsent ||
                          s.transfers.carry_toast.has_value();
    if (control::polls_edges(s) && !c.pointer_rest.resting) return fast;
    // A diagnostics report waiting for a silent peer is finished by the tick.
    if (leftover || s.service.pending_diag_report) return slow;
    if (control::polls_edges(s)) return watched;
    return std::nullopt;
}

std::chrono::steady_clock::time_point due(const CoreState& s, std::chrono::milliseconds period) {
    const auto own = s.input.tick_last + period;
    const auto every = s.housekeeping.interval;
    if (period != watched || every <= std::chrono::milliseconds::zero()) return own;
    // The housekeeping ticks run on a grid through next_tick; the first one at or after `own`.
    const auto next = s.housekeeping.next_tick;
    if (own <= next) return next - ((next - own) / every) * every;
    return next + ((own - next + every - std::chrono::nanoseconds(1)) / every) * every;
}

}  // namespace quillomare::app::core::input_tick

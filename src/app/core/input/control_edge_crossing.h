#pragma once
// Edge crossing: the cursor poll of the input tick, which turns a pointer touching an
// uncovered edge of this computer's screens into a span of control over the neighbour
// placed there, the same decision for platforms that report barrier hits, and the travel
// hint shown when the pointer is pushed towards a computer that cannot be entered.

#include "core/edge.h"
#include "core/place.h"
#include "core/uuid.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <optional>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::control {

namespace qc = quillomare::core;

// Within this distance of an open span's line the pointer touches the edge.
inline constexpr double hit_px = 1.0;
// The pointer must have been farther than this from every live span before it may cross.
inline constexpr double rearm_px = 8.0;
// A pointer that stayed put this long is left to the capture's watch (and a slow look).
inline constexpr std::chrono::milliseconds rest_after{500};
// On a controlled computer a hit near the injected point counts only after a recent local hand.
inline constexpr std::uint64_t local_hand_recent_ms = 150;

// The neighbour entered through `side` at `fraction` of this computer's extent, and the
// position along its own side; or the placed device without a session that covers the spot.
struct CrossingTarget {
    std::optional<qc::Uuid> peer;
    double position = 0.5;
    std::optional<qc::Uuid> hint;
};
CrossingTarget crossing_target(const CoreState& state, qc::Edge side, double fraction);

// Where a pointer leaving `own` through `side` at `t` (0..1 along that side) arrives along
// the facing side of `target`: 0..1, and 0.5 when the target has no length there.
double position_on_target(const qc::Place& own, const qc::Place& target, qc::Edge side, double t);

// Whether the cursor poll has anything to look for: a live edge, and no span, lock or
// barriers that take its place.
bool polls_edges(const CoreState& state);

// The cursor poll, run on every input tick.
asio::awaitable<void> poll_edges(CoreState& state);
// The capture told of a move: the poll wakes from its rest.
void pointer_moved(CoreState& state);

// The capture swallowed the pointer at an armed barrier on `side`, at `fraction` along it.
asio::awaitable<void> on_edge_hit(CoreState& state, qc::Edge side, double fraction);

// Acts on the travel hint the poll left: once a second of pushing at most, and once per
// device in 8 s.
asio::awaitable<void> take_travel_hint(CoreState& state);

inline constexpr std::chrono::seconds hint_pause{1};
inline constexpr std::chrono::seconds hint_every{8};

// The input tick: deferred queues, the local hand (detection, then its release), the paused
// peer, the edge poll, the travel hint, the keys held at the peer, the stall guard and key
// repeat, and the "controlling" and "paused" states the UI has not taken yet.
asio::awaitable<void> on_input_tick(CoreState& state);

}  // namespace quillomare::app::core::control

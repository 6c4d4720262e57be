#pragma once
// The synthetic stream: what the host sends instead of a captured display when asked to
// (QUILLOMARE_EXTEND_SYNTH) or when no pipeline can run. Sixty key frames a second of 40,960
// bytes whose first three carry a colour that walks the hue circle, and no `VideoConfig`, so
// the receiver shows each frame as a solid colour.

#include "app/core/base/events.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/uuid.h"
#include "net/session_events.h"

#include <asio/awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>

namespace quillomare::app::extend::synthetic {

namespace qc = quillomare::core;
namespace events = quillomare::app::core::events;

inline constexpr std::chrono::nanoseconds kPeriod{16'667'000};
inline constexpr std::size_t kFrameBytes = 40'960;

// Red, green, blue of frame `counter` (the first is 1): h = (2·counter mod 360) / 360 and
// channel k = (0.5 + 0.5 sin(2π(h + k/3))) × 255, clamped.
std::array<std::uint8_t, 3> colour(std::uint64_t counter);

// Whether the environment asks for the synthetic stream (QUILLOMARE_EXTEND_SYNTH set).
bool requested(const qc::Environment& env = qc::process_environment());

// Streams until the connection closes or says Goodbye (then `VideoClosed` to the core) or the
// task is aborted. The first frame fully queued is the `first_sent` mark. `clock` stamps
// the frames; the ticker runs on the steady clock, a missed tick is skipped.
asio::awaitable<void> run_synthetic(qc::Uuid peer, net::SessionPtr connection, events::Sender sender,
                                    const qc::Clock& clock = qc::system_clock());

}  // namespace quillomare::app::extend::synthetic

#pragma once
// input::State: the core's part of its state for the shared mouse and keyboard: the
// platform's input objects, who controls whom, and the pacing of pointer motion.

#include "app/core/base/control_state.h"
#include "core/clock.h"
#include "core/edge.h"
#include "core/uuid.h"
#include "platform/input.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>

namespace quillomare::app::core {

namespace qc = quillomare::core;

struct PlatformObjects {
    std::shared_ptr<platform::input::InputCapture> capture;
    std::shared_ptr<platform::input::Injector> injector;
    std::shared_ptr<platform::input::ScreenSource> screens;
    // Without the objects although there is a desktop: why input sharing is off, for the
    // permission banner ("" when they exist, or when there is no desktop at all).
    std::string unavailable_note;
};

struct MotionFlush {
    double sum_x = 0.0, sum_y = 0.0;
    std::chrono::milliseconds interval{4};
    qc::MonoTime next_flush{};
    qc::MonoTime last_flush{};  // when motion was last sent; the pointer's speed is measured from it
    bool pending() const { return sum_x != 0.0 || sum_y != 0.0; }
};

// Inbound motion cadence, kept only while QUILLOMARE_INPUT_STATS is set.
struct MoveStats {
    qc::MonoTime window_start{};
    std::optional<qc::MonoTime> last_move;
    std::uint32_t moves = 0, gaps_over_20ms = 0;
    double max_gap_ms = 0.0, max_step_px = 0.0;
};

struct InputStats {
    bool on = false;
    qc::MonoTime started{};
    std::uint64_t captured = 0, flushed = 0, injected = 0;
};

}  // namespace quillomare::app::core

namespace quillomare::app::core::input {

struct State {
    PlatformObjects platform;
    ControlState control;
    MotionFlush motion;
    InputStats stats;
    std::optional<MoveStats> move_stats;
    qc::MonoTime tick_last{};
};

}  // namespace quillomare::app::core::input

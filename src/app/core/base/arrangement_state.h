#pragma once
// arrangement::State: the core's part of its state for the shared arrangement.

#include "core/clock.h"

#include <optional>

namespace quillomare::app::core::arrangement {

namespace qc = quillomare::core;

// The size kept while hosting an extended display; with a deadline once the session ended.
struct SizeHold {
    double w = 0.0, h = 0.0;
    std::optional<qc::MonoTime> deadline;
};

// The core's part of its state for the arrangement.
struct State {
    std::optional<SizeHold> size_hold;  // while this computer hosts an extended display
};

}  // namespace quillomare::app::core::arrangement

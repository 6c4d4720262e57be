#pragma once
// The one extended-display session, as far as the core's loop looks at it.

#include "core/clock.h"
#include "core/uuid.h"

namespace quillomare::app::core {

namespace qc = quillomare::core;

// Whether this build's core runs extend sessions (starts and stops them, answers a host).
// Until it does, the windows offer no Extend controls, whatever this computer could present.
inline constexpr bool runs_extend_sessions = false;

struct ExtendSession {
    qc::Uuid peer{};
    bool host = true;
    bool video_arrived = false;
    qc::MonoTime waiting_since{};
};

}  // namespace quillomare::app::core

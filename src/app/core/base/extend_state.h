#pragma once
// The one extended-display session, as far as the core's loop looks at it.

#include "core/clock.h"
#include "core/uuid.h"

namespace quillomare::app::core {

namespace qc = quillomare::core;

struct ExtendSession {
    qc::Uuid peer{};
    bool host = true;
    bool video_arrived = false;
    qc::MonoTime waiting_since{};
};

}  // namespace quillomare::app::core

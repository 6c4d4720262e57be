#pragma once
// setup_checklist::State: the core's part of its state for the setup checklist.

#include "app/core/base/ui_message.h"
#include "platform/setup.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillomare::app::core::setup_checklist {

struct State {
    std::shared_ptr<platform::setup::SetupPlatform> setup = platform::setup::system_setup();
    std::vector<lifecycle::SetupItem> rows_sent;
    std::uint32_t tick_count = 0;  // housekeeping passes that reached the checklist duties
};

}  // namespace quillomare::app::core::setup_checklist

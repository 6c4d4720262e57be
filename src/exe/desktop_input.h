#pragma once
// The program's input objects: the X11 ones when a display is there, none otherwise.

#include "app/core/base/services.h"

#include <memory>

namespace quillomare::exe {

// `inner` with its input objects replaced by the desktop's (DISPLAY); everything else is
// `inner`'s.
std::unique_ptr<app::core::Services> with_desktop_input(std::unique_ptr<app::core::Services> inner);

}  // namespace quillomare::exe

#pragma once
// The X11 input objects of the program: capture, injector and screens, sharing one query
// connection. Made only when a display is there; without one the program has none.

#include "platform/input.h"

#include <expected>
#include <memory>
#include <string>

namespace quillomare::platform::linux {

struct InputObjects {
    std::shared_ptr<input::InputCapture> capture;
    std::shared_ptr<input::Injector> injector;
    std::shared_ptr<input::ScreenSource> screens;
};

// Opens `display` (DISPLAY when empty); all three objects or an error.
std::expected<InputObjects, input::PlatformError> create_input_objects(const std::string& display = {});

}  // namespace quillomare::platform::linux

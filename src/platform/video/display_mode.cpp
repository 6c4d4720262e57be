#include "platform/video/display_mode.h"

namespace quillomare::platform::video {

std::optional<DisplayMode> current_display_mode(const DisplayModes& displays, std::string_view name) {
    auto mode = displays.read_current(name);
    if (!mode || mode->width == 0) return std::nullopt;
    return mode;
}

}  // namespace quillomare::platform::video

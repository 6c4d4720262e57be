#pragma once
// The current mode of one display (its place on the desktop and its size), which the capture
// loop and its recovery probe by the display's name. The backend reads the display; the rule
// of what counts as a mode is here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillomare::platform::video {

struct DisplayMode {
    std::int32_t x = 0, y = 0;  // top-left corner on the desktop
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

class DisplayModes {
public:
    virtual ~DisplayModes() = default;
    // What the system reports for the display named `name`; none when it is no display.
    virtual std::optional<DisplayMode> read_current(std::string_view name) const = 0;
};

// The display's current mode; none when it is no display or reports no width.
std::optional<DisplayMode> current_display_mode(const DisplayModes& displays, std::string_view name);

}  // namespace quillomare::platform::video

#pragma once
// One open capture of one display, as the host's capture loop sees it: wait for a new
// desktop image or pointer news, then read the newest image back into memory only when it is
// about to be encoded (so a sender that is behind costs no read-back). Backends: the X11
// capture of a RandR output's rectangle, and the simulated pattern source.
//
// Also here: the conversion of a pointer shape handed over in the duplication's formats
// (monochrome AND/XOR masks, colour, masked colour) into premultiplied RGBA.

#include "platform/video/host.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::platform::video::capture {

// The error texts the loop and its recovery tell apart.
inline constexpr std::string_view kLost = "desktop duplication lost (mode change or desktop switch)";
inline constexpr std::string_view kSwitching = "desktop duplication opened while the desktop was switching";
inline constexpr std::string_view kDeviceLost = "the capture device was lost";

// Where the pointer is: the top-left of its shape in desktop pixels, and whether it shows.
struct PointerNews {
    std::int32_t x = 0, y = 0;
    bool visible = false;
    friend bool operator==(const PointerNews&, const PointerNews&) = default;
};

// A new pointer shape: premultiplied RGBA, with its hot spot.
struct PointerShape {
    host_event::CursorSprite sprite;
    std::int32_t hot_x = 0, hot_y = 0;
};

// What one wait brought.
struct Acquired {
    bool timed_out = false;
    bool image = false;  // a new desktop image is held, to be read back
    std::optional<PointerNews> pointer;
    std::optional<PointerShape> shape;
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // The display's name, as it was opened.
    virtual const std::string& display() const = 0;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;

    // Waits up to `timeout` for the next image or pointer news. Errors are `kLost`,
    // `kSwitching` (a fresh capture that refused to answer), or "AcquireNextFrame failed ({})".
    virtual std::expected<Acquired, std::string> acquire(std::chrono::milliseconds timeout) = 0;

    // Copies the newest image into `bgra` (width × height × 4 bytes, rows packed), stamped
    // when the pixels were taken. The error is `kDeviceLost`.
    virtual std::expected<void, std::string> read_back(std::span<std::uint8_t> bgra) = 0;
};

// Opens a capture of the display called `name`; none: the primary display.
using CaptureOpener =
    std::function<std::expected<std::unique_ptr<CaptureSource>, std::string>(std::optional<std::string_view> name)>;

// A pointer shape in the duplication's formats.
enum class ShapeType : std::uint32_t { Monochrome = 1, Color = 2, MaskedColor = 4 };
struct RawShape {
    std::uint32_t type = 0;
    std::uint32_t width = 0, height = 0, pitch = 0;
    std::int32_t hot_x = 0, hot_y = 0;
    std::span<const std::uint8_t> bytes;
};
// The shape as premultiplied RGBA; none for an unknown type or a buffer too short for its
// rows. A monochrome shape holds AND rows then XOR rows, so its picture is half as tall.
std::optional<PointerShape> convert_shape(const RawShape& shape);

}  // namespace quillomare::platform::video::capture

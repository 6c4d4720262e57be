#pragma once
// Screens and cursor on X11: RandR monitors (cached for 2 s), the pointer and the primary
// mode, read over one query connection behind a mutex. The injector plans its moves and
// the capture computes its park point with the same object.

#include "platform/input.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomare::platform::linux {

using MonoClock = std::function<std::chrono::steady_clock::time_point()>;

// The centre of the monitor nearest to the desktop's centre (integer halves); the
// desktop's centre when there is no monitor.
input::Point park_point(input::ScreenRect desktop, std::span<const input::ScreenRect> monitors);

// A point clamped into the desktop, then onto the nearest monitor (first of equal
// distances); monitors without area are skipped.
input::Point clamp_to_monitors(input::Point p, input::ScreenRect desktop, std::span<const input::ScreenRect> monitors);

// Xft.dpi from a RESOURCE_MANAGER text, as a scale: dpi × 1000 / 96 above 95 dpi, else 1000.
std::uint32_t scale_from_resources(std::string_view resources);

class ScreenSource final : public input::ScreenSource {
public:
    // Opens the query connection; `clock` times the monitor cache.
    static std::expected<std::shared_ptr<ScreenSource>, input::PlatformError> open(const std::string& display,
                                                                                  MonoClock clock = {});
    ~ScreenSource() override;

    std::expected<std::vector<input::ScreenRect>, input::PlatformError> screen_rects() const override;
    std::expected<input::Point, input::PlatformError> cursor_pos() const override;
    std::optional<core::DisplayMode> primary_mode() const override;

    // The root window's rectangle (the X11 desktop).
    std::expected<input::ScreenRect, input::PlatformError> desktop() const;
    bool left_button_down() const;
    bool has_xtest() const;
    // How often the monitors were read from the server (not from the cache).
    std::uint64_t monitor_reads() const;

    struct Impl;

private:
    explicit ScreenSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillomare::platform::linux

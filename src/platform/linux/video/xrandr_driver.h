#pragma once
// The virtual display on Linux: a spare RandR output of the X server, driven through XRandR.
// Xorg's dummy video driver offers DUMMY1…DUMMY15 beside its primary DUMMY0, GPU drivers
// may offer VIRTUAL<n>; such an output starts without a CRTC, gets its modes when the
// "driver" is reloaded (the standard ones and the mode about to be attached, created on the
// server), and is attached by driving a free CRTC at the chosen place. The X server keeps
// the output attached after the program dies, so the watchdog and the start-up self-heal
// detach it with this same backend.
//
// X has no negative coordinates: a display placed left of or above the primary goes to 0
// and the other outputs move right or down by its size. So every position this backend
// reads or takes is relative to the primary output's top-left corner, as the placement
// rules expect.

#include "platform/video/vdd.h"

#include <expected>
#include <memory>
#include <string>

namespace quillomare::platform::linux::video::xrandr_driver {

class XrandrDriver final : public platform::video::vdd::Driver {
public:
    // Opens the X display (`DISPLAY` when empty). Fails when the server cannot be reached, has
    // no RandR 1.3, or offers no spare output.
    static std::expected<std::unique_ptr<XrandrDriver>, std::string> open(const std::string& display_name);
    ~XrandrDriver() override;

    std::expected<platform::video::vdd::DriverStatus, std::string> device_status() override;
    std::vector<platform::video::vdd::VirtualDisplay> find_displays() override;
    std::vector<platform::video::vdd::DisplayModeEntry> mode_list(std::string_view display) override;
    std::string monitor_description(std::string_view display) override;
    std::expected<void, std::string> reload_driver(std::string_view display,
                                                const platform::video::vdd::DisplayModeEntry& wanted) override;
    std::optional<std::string> settings_file_path() const override { return std::nullopt; }
    std::expected<std::string, std::string> read_settings_file() override;
    std::optional<platform::video::vdd::Size> primary_size() override;
    std::int32_t rightmost_edge() override;
    std::expected<void, std::string> apply_mode(std::string_view display,
                                                const platform::video::vdd::StagedMode& mode) override;
    std::expected<platform::video::vdd::PathActivation, std::string> activate_path(std::string_view display) override;
    std::expected<void, std::string> extend_topology() override;
    std::expected<void, std::string> detach(std::string_view display) override;
    std::expected<platform::video::vdd::ConfigSnapshot, std::string> query_config() override;
    std::expected<void, std::string> restore_config(const platform::video::vdd::ConfigSnapshot& snapshot) override;
    std::optional<platform::video::DisplayMode> read_current(std::string_view name) const override;
    // No installation brings a spare output: the plain sentence, never "not installed".
    std::string missing_display_error() const override;

    struct Impl;

private:
    explicit XrandrDriver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A spare output's name: DUMMY<n> with n ≥ 1, or VIRTUAL<n>.
bool is_spare_output(std::string_view name);

}  // namespace quillomare::platform::linux::video::xrandr_driver

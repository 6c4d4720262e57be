#pragma once
// Which virtual display this computer can add: the simulated driver when QUILLOMARE_VDD_SIM
// names its state folder (a test hook), else a spare RandR output of the X server on
// DISPLAY. Where neither is there, a plain sentence that says so, and never that a driver is
// missing: no installation could help.

#include "core/env.h"
#include "platform/video/vdd.h"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace quillomare::platform::linux::video::vdd_backend {

inline constexpr std::string_view no_spare_output =
    "this computer's X server offers no spare output to extend the desktop onto (Xorg's dummy video driver and some "
    "GPU drivers have them)";
inline constexpr std::string_view no_x_display = "there is no X display to extend";

std::expected<std::unique_ptr<platform::video::vdd::Driver>, std::string> open_driver(
    const core::Environment& env = core::process_environment());

// The simulated driver's state folder, when one is selected.
std::optional<std::string> sim_folder(const core::Environment& env = core::process_environment());

}  // namespace quillomare::platform::linux::video::vdd_backend

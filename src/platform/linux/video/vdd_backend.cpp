/*
 * Chooses the display driver from the environment, with the simulated one taking precedence over
 * the X server.
 */
#include "platform/linux/video/vdd_backend.h"

#include "core/log.h"
#include "platform/linux/video/xrandr_driver.h"
#include "platform/sim/vdd.h"

namespace quillomare::platform::linux::video::vdd_backend {

std::optional<std::string> sim_folder(const core::Environment& env) {
    auto dir = env.get(sim::vdd_sim_variable);
    // A variable set to nothing counts as not set.
    if (!dir || dir->empty()) return std::nullopt;
    return dir;
}

std::expected<std::unique_ptr<platform::video::vdd::Driver>, std::string> open_driver(const core::Environment& env) {
    if (auto dir = sim_folder(env)) return std::make_unique<sim::VddDriver>(*dir);
    const auto display = env.get("DISPLAY");
    if (!display || display->empty()) return std::unexpected(std::string(no_x_display));
    auto driver = xrandr_driver::XrandrDriver::open(*display);
    if (!driver) {
        // The detailed reason goes to the log only; the caller gets the fixed sentence, whatever
        // made the open fail.
        core::log::get(platform::video::vdd::log_target)->info("no virtual display on this X server reason={}", driver.error());
        return std::unexpected(std::string(no_spare_output));
    }
    // Moves the driver out of its result and into a pointer to the common interface.
    return std::unique_ptr<platform::video::vdd::Driver>(std::move(*driver));
}

}  // namespace quillomare::platform::linux::video::vdd_backend

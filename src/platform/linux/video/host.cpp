/*
 * Assembles the parts of a virtual display host: a display side with driver, capture opener and
 * probe, an encoder factory and an optional watchdog. open_display_side uses the simulated display
 * when a folder for it is configured, and otherwise the real driver with X11 capture. The parts
 * are passed on as callbacks, so building the host opens no display or encoder by itself.
 */
#include "platform/linux/video/host.h"

#include "platform/linux/video/encode.h"
#include "platform/linux/video/vdd_backend.h"
#include "platform/linux/video/watchdog.h"
#include "platform/linux/video/x11_capture.h"
#include "platform/sim/vdd.h"

namespace quillomare::platform::linux::video::host {

namespace vh = pv::virtual_host;

vh::DisplaySide sim_display_side(const std::filesystem::path& folder,
                                 std::shared_ptr<sim::video::PatternDisplay> world) {
    vh::DisplaySide side;
    side.driver = std::make_unique<sim::VddDriver>(folder);
    auto open = world->opener();
    side.open_capture = [folder, world, open](std::optional<std::string_view> name)
        -> std::expected<std::unique_ptr<pv::capture::CaptureSource>, std::string> {
        // The simulated display shows in the pattern world at the mode the driver gave it,
        // and not at all while it is off the desktop.
        if (name) {
            // The mode is read afresh at each opening, so a change made through the driver is
            // picked up. If the read fails, the world keeps the mode it had.
            const sim::VddDriver driver(folder);
            if (auto mode = driver.read_current(*name)) {
                if (mode->width > 0 && mode->height > 0) world->set_mode(*name, mode);
                else world->set_mode(*name, std::nullopt);
            }
        }
        return open(name);
    };
    side.probe = world;
    return side;
}

std::expected<vh::DisplaySide, std::string> open_display_side(const core::Environment& env) {
    if (auto folder = vdd_backend::sim_folder(env))
        return sim_display_side(*folder, sim::video::PatternDisplay::make({}));
    auto driver = vdd_backend::open_driver(env);
    if (!driver) return std::unexpected(std::move(driver.error()));
    auto capture = x11_capture::X11CaptureBackend::connect(env.get("DISPLAY").value_or(""));
    if (!capture) return std::unexpected(std::string(vdd_backend::no_x_display));
    vh::DisplaySide side;
    side.driver = std::move(*driver);
    side.open_capture = (*capture)->opener();
    side.probe = *capture;
    return side;
}

vh::HostWorld host_world(const core::Environment& env, HostOptions options) {
    vh::HostWorld world;
    // The callbacks and world.env refer to `env` without copying it, so it must outlive the host
    // built from this world.
    world.open_display = [&env] { return open_display_side(env); };
    world.encoders = [&env](const pv::EncoderRequest& request) { return encode::choose_encoder(request, env); };
    if (options.watchdog) {
        world.arm_watchdog = [arm = options.arm]() -> std::optional<vh::WatchdogEnd> {
            auto handle = watchdog::arm(arm);
            if (!handle) return std::nullopt;
            // The shared pointer keeps the closure copyable and the handle alive until the last
            // copy is gone.
            auto shared = std::make_shared<watchdog::Handle>(std::move(*handle));
            return vh::WatchdogEnd([shared] { shared->end(); });
        };
    }
    world.env = &env;
    return world;
}

std::unique_ptr<pv::VideoHost> make_video_host(const core::Environment& env, HostOptions options) {
    return std::make_unique<vh::VirtualDisplayHost>(host_world(env, options));
}

// Opens the driver and drops it again. The answer covers the driver alone, not the X display or an
// encoder.
bool can_host(const core::Environment& env) { return vdd_backend::open_driver(env).has_value(); }

}  // namespace quillomare::platform::linux::video::host

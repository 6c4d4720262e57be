#pragma once
// This computer's video host: the portable host over the virtual display that
// `vdd_backend` finds. With a spare RandR output of the X server on DISPLAY, the output is
// attached, its rectangle captured through X11 and encoded with libx264. With the simulated
// driver (QUILLOMARE_VDD_SIM), the simulated display is attached and the pattern source
// stands in for its picture. Without either, the start fails with the backend's plain
// sentence, which never says that a driver is missing.

#include "core/env.h"
#include "platform/linux/video/watchdog.h"
#include "platform/sim/video/pattern_source.h"
#include "platform/video/host.h"
#include "platform/video/virtual_host.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quillomare::platform::linux::video::host {

namespace pv = quillomare::platform::video;

struct HostOptions {
    // Arms the display watchdog of this executable (its verbs run it); off in test programs.
    bool watchdog = true;
    // Where the watchdog comes from and leaves its pid file; this executable's own when none.
    // It finds the displays through this process's environment, not the host's.
    watchdog::ArmOptions arm;
};

// The display side the backend gives: the spare output with its X11 capture, or the
// simulated driver with the pattern source.
std::expected<pv::virtual_host::DisplaySide, std::string> open_display_side(const core::Environment& env);

// The simulated driver in `folder` with `world` drawing its displays: a display is captured
// at the mode the driver last set on it.
pv::virtual_host::DisplaySide sim_display_side(const std::filesystem::path& folder,
                                               std::shared_ptr<sim::video::PatternDisplay> world);

// The host world of this computer (libx264, the real clock).
pv::virtual_host::HostWorld host_world(const core::Environment& env, HostOptions options = {});

std::unique_ptr<pv::VideoHost> make_video_host(const core::Environment& env = core::process_environment(),
                                               HostOptions options = {});

// This computer can host an Extend session: the simulated driver is selected, or the X
// server offers a spare output.
bool can_host(const core::Environment& env = core::process_environment());

}  // namespace quillomare::platform::linux::video::host

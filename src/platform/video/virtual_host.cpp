/*
 * Runs the host side of an extended desktop: it attaches the virtual display, opens capture on it
 * and hands both capture and encoder to a capture thread. start() goes through these steps in
 * order and undoes the attach if a later one fails; only a complete start fills running_, which
 * the other methods test to see whether a host runs. stop() reverses the sequence, joining the
 * thread before the display goes away. The stop and key-frame flags and the target bitrate are
 * shared with that thread.
 */
#include "platform/video/virtual_host.h"

#include "core/log.h"
#include "platform/video/session_priority.h"

#include <fmt/format.h>

namespace quillomare::platform::video::virtual_host {

namespace {

auto host_log() { return core::log::get(log_target); }

}  // namespace

std::string problem_error(std::uint32_t code) {
    return fmt::format(
        "the virtual display driver is installed but Windows will not start it (Device Manager code {}: {}). "
        "Re-installing will not help — check Device Manager under Display adapters",
        code, vdd::problem_description(code));
}

VirtualDisplayHost::VirtualDisplayHost(HostWorld world) : world_(std::move(world)) {}

// Ends a running host first, so the capture thread is joined before the members are destroyed.
VirtualDisplayHost::~VirtualDisplayHost() { stop(); }

std::optional<std::string> VirtualDisplayHost::display() const {
    if (!running_) return std::nullopt;
    return running_->display;
}

// Until the attach, a failure can simply return; after it, every failure path must take the
// display off the desktop again.
std::expected<void, std::string> VirtualDisplayHost::start(const StreamSpec& spec, HostEventSink sink) {
    using Fail = std::unexpected<std::string>;
    if (running_) return Fail(std::string(already_running));
    if (spec.hevc) return Fail(std::string(hevc_refused));

    auto opened = world_.open_display ? world_.open_display() : Fail(std::string("no virtual display backend"));
    if (!opened) return Fail(std::move(opened.error()));
    DisplaySide side = std::move(*opened);
    vdd::Driver& driver = *side.driver;

    auto status = driver.device_status();
    if (!status) return Fail(std::move(status.error()));
    // Absent is not refused here: the search for displays below decides, and the driver words the
    // error if there are none.
    if (status->state == vdd::DriverState::Problem) {
        // Code 28 is answered separately because problem_error() says that installing again will
        // not help.
        if (status->problem_code == 28) return Fail(std::string(no_driver_on_node));
        return Fail(problem_error(status->problem_code));
    }

    const auto displays = driver.find_displays();
    if (displays.empty()) return Fail(driver.missing_display_error());
    if (displays.size() > 1)
        core::log::get(vdd::log_target)
            ->warn("multiple VDD display sources (duplicate devnodes?) — using the first count={}", displays.size());
    const std::string display = displays.front().name;

    // No host of this process runs: whatever is attached was left by an earlier run. The
    // chosen display goes too and is attached afresh below.
    for (const auto& d : driver.find_displays()) {
        if (!d.attached) continue;
        host_log()->info("VDD display attached out of session — self-heal detach display={}", d.name);
        vdd::detach_display(driver, d.name);
    }

    // Chosen before the attach because the stream's size, which may differ from the requested one,
    // becomes the display's size.
    auto stream = select::choose_stream(world_.encoders, spec.width_px, spec.height_px, spec.fps_mhz, spec.bitrate_bps);
    if (!stream) return Fail("no H.264 encoder: " + stream.error());
    const std::uint32_t width = stream->size.width, height = stream->size.height;
    // A software encoder is held to 30 fps whatever was asked. The value also sets the display's
    // rate, so a 60,000 request attaches at 60 Hz with a hardware encoder and at 30 Hz with a
    // software one.
    const std::uint32_t fps_mhz = stream->encoder->hardware() ? spec.fps_mhz : 30'000;

    vdd::check_settings_file(driver, width, height, fps_mhz);
    // Taken after the leftover displays were detached, so restoring it does not aim to bring them
    // back.
    const auto before = vdd::snapshot(driver);
    if (auto attached = vdd::attach(driver, display, width, height, fps_mhz, spec.edge, world_.attach_waits);
        !attached) {
        vdd::restore(driver, before);
        // A way that attached the display before the last one failed leaves it on the desktop
        // when there was no snapshot to restore (or the restore failed), with no watchdog yet.
        for (const auto& d : driver.find_displays())
            if (d.name == display && d.attached) vdd::detach_display(driver, display);
        return Fail(std::move(attached.error()));
    }

    std::optional<WatchdogEnd> watchdog = world_.arm_watchdog ? world_.arm_watchdog() : std::nullopt;
    // Undoes the attach and then ends the watchdog (which would detach the display were this
    // process to die in between); the encoder goes with the stream choice.
    const auto undo = [&](std::string_view ended_line) {
        vdd::detach_display(driver, display);
        vdd::restore(driver, before);
        if (watchdog) {
            (*watchdog)();
            host_log()->info("{}", ended_line);
        }
    };

    const core::Clock& clock = world_.time.clock != nullptr ? *world_.time.clock : core::system_clock();
    const auto deadline = clock.now() + kCaptureDeadline;
    std::expected<std::unique_ptr<capture::CaptureSource>, std::string> capture = Fail(std::string());
    // Capture may not open right after the attach, so it is retried until the deadline. The first
    // try is made unconditionally, and the last error is the one returned.
    for (;;) {
        capture = side.open_capture ? side.open_capture(std::string_view(display))
                                    : Fail(std::string("the display to capture was not found"));
        if (capture || clock.now() >= deadline) break;
        host_log()->debug("duplication not ready — retrying error={}", capture.error());
        if (world_.time.sleep) world_.time.sleep(kCaptureRetry);
        else std::this_thread::sleep_for(kCaptureRetry);
    }
    if (!capture) {
        undo("duplication never opened — the vdd crash watchdog is ended (WIN-V07)");
        return Fail(std::move(capture.error()));
    }
    // A different size is not a failure: the capture's own dimensions are what the stream follows.
    if ((*capture)->width() != width || (*capture)->height() != height)
        host_log()->warn(
            "VDD applied a different mode (nearest supported) — streaming it honestly got={}x{} want={}x{}",
            (*capture)->width(), (*capture)->height(), width, height);

    // Must come before the sink is moved into the thread's parameters below.
    sink(host_event::DisplayVerified{spec.serial});

    capture_loop::CaptureThreadParams params;
    params.encoder = std::move(stream->encoder);
    params.capture = std::move(*capture);
    params.sink = std::move(sink);
    params.host_stats = host_stats_;
    params.requested_bps = target_bps_;
    params.fps_mhz = fps_mhz;
    params.bitrate_bps = spec.bitrate_bps;
    // Copies of the shared flags are kept, since params is moved into the thread and stop() and
    // request_idr() still need to reach them.
    auto stop_flag = params.stop;
    auto force_key = params.force_key;
    // Clears a target left from an earlier run; done before the thread starts, so it cannot
    // overwrite a target set during this one.
    target_bps_->store(0);

    capture_loop::CaptureWorld loop;
    loop.encoders = world_.encoders;
    loop.open_capture = side.open_capture;
    loop.probe = side.probe;
    loop.time = world_.time;
    loop.env = world_.env;
    loop.register_thread = world_.register_thread;

    // Engaged before the thread starts and paired with one release, either in the failure branch
    // below or in stop().
    session_priority::engage();
    auto thread = capture_loop::spawn_capture_thread(std::move(params), std::move(loop));
    if (!thread) {
        session_priority::release();
        undo("the capture thread did not start — the vdd crash watchdog is ended");
        return Fail("the capture thread did not start (" + thread.error() + ")");
    }
    running_ = Running{std::move(watchdog), std::move(side), display, std::move(*thread), stop_flag, force_key};
    return {};
}

// Setting a flag that is already set changes nothing, so requests made before it is read merge
// into one.
void VirtualDisplayHost::request_idr() {
    if (running_) running_->force_key->exchange(true);
}

// Does nothing when no host runs, so it may be called repeatedly. The thread is joined before the
// detach so that it is not capturing from a display being removed, and the watchdog ends only
// after the detach.
void VirtualDisplayHost::stop() {
    if (!running_) return;
    Running r = std::move(*running_);
    // Moving from an optional leaves it engaged, so it is reset explicitly; otherwise display()
    // would still report a host.
    running_.reset();
    r.stop->store(true);
    if (r.capture_thread.joinable()) r.capture_thread.join();
    vdd::detach_display(*r.side.driver, r.display);
    if (r.watchdog) (*r.watchdog)();
    host_log()->info("extend host stopped, display detached");
    // Frees the backend and the remaining handles before the priority is released.
    r = {};
    session_priority::release();
}

// A null pointer keeps the current one, and a replacement is picked up by the next start(), which
// hands the pointer to its thread.
void VirtualDisplayHost::set_stats(std::shared_ptr<HostStats> stats) {
    if (stats) host_stats_ = std::move(stats);
}

void VirtualDisplayHost::set_target(std::uint32_t bitrate_bps) { target_bps_->store(bitrate_bps); }

}  // namespace quillomare::platform::video::virtual_host

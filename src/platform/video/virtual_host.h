#pragma once
// The video host over a virtual display: its start checks the driver, detaches displays left
// over from an earlier run, chooses the encoder and the stream size, attaches the display
// beside the primary, arms the crash watchdog, waits for the display's capture to open and
// starts the capture thread; every failure undoes what came before it, in reverse order, and
// `stop` takes all of it down again. Portable over the display side (a driver backend with
// the capture of its displays), the encoder factory and the watchdog; the Linux host puts
// the spare RandR output, the X11 capture and libx264 in (linux/video/host).

#include "core/clock.h"
#include "core/env.h"
#include "platform/video/capture.h"
#include "platform/video/capture_loop.h"
#include "platform/video/host.h"
#include "platform/video/select.h"
#include "platform/video/vdd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillomare::platform::video::virtual_host {

inline constexpr std::string_view log_target = "quillomare_platform::video::host";

inline constexpr std::string_view already_running = "an extend host is already running";
inline constexpr std::string_view hevc_refused = "only H.264 is wired up in 17.3";
inline constexpr std::string_view no_driver_on_node =
    "the virtual display driver is not installed (its device has no driver — extend first-use will install it)";

// How long the capture of a freshly attached display is tried, and how often.
inline constexpr std::chrono::seconds kCaptureDeadline{5};
inline constexpr std::chrono::milliseconds kCaptureRetry{200};

// What one start works on: the driver of the virtual displays, captures of its displays by
// name, and what the capture recovery asks about the desktop.
struct DisplaySide {
    std::unique_ptr<vdd::Driver> driver;
    capture::CaptureOpener open_capture;
    std::shared_ptr<const capture_loop::DisplayProbe> probe;
};

// Ends an armed watchdog so that it detaches nothing.
using WatchdogEnd = std::function<void()>;

struct HostWorld {
    // The error is the plain sentence the session fails with (where this computer has no
    // virtual display at all, it must not say that a driver is missing).
    std::function<std::expected<DisplaySide, std::string>()> open_display;
    select::EncoderFactory encoders;
    // None: the start goes on without a watchdog.
    std::function<std::optional<WatchdogEnd>()> arm_watchdog;
    // The capture wait's clock and sleep, also the capture loop's.
    capture_loop::Timebase time = capture_loop::real_timebase();
    vdd::Waits attach_waits;
    const core::Environment* env = &core::process_environment();
    // The capture thread's priority; none: the system's.
    std::function<void()> register_thread;
};

// "the virtual display driver is installed but Windows will not start it (Device Manager
// code {code}: {description}). Re-installing will not help — check Device Manager under
// Display adapters".
std::string problem_error(std::uint32_t code);

class VirtualDisplayHost final : public VideoHost {
public:
    explicit VirtualDisplayHost(HostWorld world);
    ~VirtualDisplayHost() override;
    VirtualDisplayHost(const VirtualDisplayHost&) = delete;
    VirtualDisplayHost& operator=(const VirtualDisplayHost&) = delete;

    std::expected<void, std::string> start(const StreamSpec& spec, HostEventSink sink) override;
    void request_idr() override;
    void stop() override;
    void set_stats(std::shared_ptr<HostStats> stats) override;
    void set_target(std::uint32_t bitrate_bps) override;

    bool running() const { return running_.has_value(); }
    // The attached display's name while running.
    std::optional<std::string> display() const;

private:
    struct Running {
        std::optional<WatchdogEnd> watchdog;
        DisplaySide side;
        std::string display;
        std::thread capture_thread;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<std::atomic<bool>> force_key;
    };

    HostWorld world_;
    std::optional<Running> running_;
    std::shared_ptr<HostStats> host_stats_ = std::make_shared<HostStats>();
    std::shared_ptr<std::atomic<std::uint32_t>> target_bps_ = std::make_shared<std::atomic<std::uint32_t>>(0);
};

}  // namespace quillomare::platform::video::virtual_host

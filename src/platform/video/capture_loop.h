#pragma once
// The host's capture and encode loop, the body of the thread "extend-capture": waits for new
// desktop images, reads the newest back only when it is about to be encoded, converts it to
// NV12 and encodes it; reports the pointer; serves key-frame requests (re-encoding the last
// image on a still desktop); follows the bit rate the host task asks for; holds back while
// more than two frames wait for the sender; repairs a failing encoder; recovers a lost
// capture; and reports stage statistics every five seconds. Everything leaves through the
// sink. Also the recovery of a lost capture and the diagnosis of why it cannot come back.
//
// Portable over a capture source, an encoder factory and a display probe; time comes from a
// clock and a sleeper.

#include "core/clock.h"
#include "core/env.h"
#include "platform/video/capture.h"
#include "platform/video/display_mode.h"
#include "platform/video/host.h"
#include "platform/video/select.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace quillomare::platform::video::capture_loop {

using Duration = std::chrono::nanoseconds;

inline constexpr std::chrono::milliseconds kLongWait{100};
inline constexpr std::chrono::milliseconds kShortWait{2};
inline constexpr std::uint64_t kBacklogLimit = 2;
inline constexpr Duration kRepeatSpacing = std::chrono::milliseconds(250);
inline constexpr Duration kRateWindow = std::chrono::milliseconds(250);
inline constexpr Duration kRateRebuildSpacing = std::chrono::seconds(1);
inline constexpr std::uint32_t kEncodeErrorLimit = 30;
inline constexpr Duration kReportPeriod = std::chrono::seconds(5);

inline constexpr std::uint32_t kFirstFrameRefusals = 8;
inline constexpr Duration kRefusalPause = std::chrono::milliseconds(250);
inline constexpr Duration kRebuildRetry = std::chrono::milliseconds(250);
inline constexpr Duration kRestartDeadline = std::chrono::seconds(5);
inline constexpr Duration kLockDeadline = std::chrono::seconds(180);

inline constexpr std::string_view kSecureDesktop = "the Windows secure desktop is active (UAC prompt or lock screen)";
// Why a lost display cannot come back, by number.
std::string_view lost_reason(int number);

// The loop's time: a clock and a way to wait.
struct Timebase {
    const core::Clock* clock = &core::system_clock();
    std::function<void(Duration)> sleep;
};
Timebase real_timebase();

// What the recovery asks of the system about its displays.
class DisplayProbe : public DisplayModes {
public:
    // Names of the displays attached to the desktop.
    virtual std::vector<std::string> attached() const = 0;
    // The secure desktop (or the lock screen) holds the input.
    virtual bool secure_desktop() const = 0;
};

// What the thread is handed; it owns all of it.
struct CaptureThreadParams {
    std::unique_ptr<VideoEncoder> encoder;  // opened for this stream, or none
    std::unique_ptr<capture::CaptureSource> capture;
    HostEventSink sink;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> force_key = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<HostStats> host_stats = std::make_shared<HostStats>();
    std::shared_ptr<std::atomic<std::uint32_t>> requested_bps = std::make_shared<std::atomic<std::uint32_t>>(0);
    std::uint32_t fps_mhz = 60'000;
    std::uint32_t bitrate_bps = 18'000'000;
};

// The parts of the system the loop and its recovery use.
struct CaptureWorld {
    select::EncoderFactory encoders;
    capture::CaptureOpener open_capture;
    std::shared_ptr<const DisplayProbe> probe;
    Timebase time = real_timebase();
    const core::Environment* env = &core::process_environment();
    // The capture thread's priority; none: the system's.
    std::function<void()> register_thread;
};

// 30..60 from the negotiated millihertz.
std::uint32_t encode_fps(std::uint32_t fps_mhz);
// QUILLOMARE_EXTEND_IDR_EVERY_MS: decimal milliseconds with an optional "+"; none for 0,
// a lone sign, anything else.
std::optional<Duration> idr_every(const core::Environment& env);

// Runs until `stop` is set (quietly) or after `HostEvent::Fatal`.
void capture_loop(CaptureThreadParams params, CaptureWorld world);

// The end of the loop, from the recovery.
struct Ended {};
struct RecoveryState {
    std::uint32_t first_frame_refusals = 0;
};
struct RecoveryIo {
    const CaptureWorld& world;
    const HostEventSink& sink;
    std::atomic<bool>& stop;
    std::atomic<bool>& force_key;
};
// A capture to go on with (the same display, or the primary when the displays mirror at the
// stream's size), or the end (after `HostEvent::Fatal`, or because `stop` was set).
std::variant<std::unique_ptr<capture::CaptureSource>, Ended> recover_capture(
    const std::string& error, std::unique_ptr<capture::CaptureSource> capture, const std::string& display,
    std::uint32_t width, std::uint32_t height, RecoveryState& state, RecoveryIo io);

// A capture of the primary display to continue with, or the reason text.
std::variant<std::unique_ptr<capture::CaptureSource>, std::string> diagnose_lost_display(const std::string& display,
                                                                                         std::uint32_t width,
                                                                                         std::uint32_t height,
                                                                                         RecoveryIo io);

// Moves the parameters into the thread "extend-capture", which registers its priority and
// runs the loop; the error is the system's.
std::expected<std::thread, std::string> spawn_capture_thread(CaptureThreadParams params, CaptureWorld world);

}  // namespace quillomare::platform::video::capture_loop

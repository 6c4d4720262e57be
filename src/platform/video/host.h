#pragma once
// The contract between the extended display's application side and the platform: the host
// object that creates the virtual display, captures and encodes it (`VideoHost`), what it is
// asked to stream (`StreamSpec`), what it hands back (`HostEvent`, through a `HostEventSink`),
// and whether this computer can decode HEVC.

#include "platform/video/encoder.h"
#include "platform/video/stage.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quillomare::platform::video {

// What the host task asks the platform to stream.
struct StreamSpec {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    std::uint32_t fps_mhz = 0;
    std::uint32_t scale_milli = 1000;
    std::uint32_t bitrate_bps = 0;
    std::uint32_t serial = 0;  // the core's serial of this Extend session
    std::uint8_t edge = 4;     // side of the primary display: 0 left, 1 right, 2 top, 3 bottom, 4 none
    bool hevc = false;
    friend bool operator==(const StreamSpec&, const StreamSpec&) = default;
};

namespace host_event {
struct DisplayVerified {
    std::uint32_t serial = 0;
    friend bool operator==(const DisplayVerified&, const DisplayVerified&) = default;
};
using EncodedFrame = video::EncodedFrame;
struct CaptureStarted {
    friend bool operator==(const CaptureStarted&, const CaptureStarted&) = default;
};
struct StageReport {
    stage::StageCounts counts;
    friend bool operator==(const StageReport&, const StageReport&) = default;
};
// Desktop pixels of the captured display; -1, -1 while the pointer is hidden.
struct CursorPos {
    double x = -1, y = -1;
    friend bool operator==(const CursorPos&, const CursorPos&) = default;
};
struct CursorSprite {
    std::vector<std::uint8_t> rgba;  // premultiplied
    float hot_x = 0, hot_y = 0;
    std::uint16_t width = 0, height = 0;
    friend bool operator==(const CursorSprite&, const CursorSprite&) = default;
};
struct CaptureNotice {
    std::string text;
    friend bool operator==(const CaptureNotice&, const CaptureNotice&) = default;
};
struct CaptureNoticeCleared {
    friend bool operator==(const CaptureNoticeCleared&, const CaptureNoticeCleared&) = default;
};
// The stream cannot go on; nothing follows it.
struct Fatal {
    std::string text;
    friend bool operator==(const Fatal&, const Fatal&) = default;
};
}  // namespace host_event

using HostEvent = std::variant<host_event::DisplayVerified, host_event::EncodedFrame, host_event::CaptureStarted,
                               host_event::StageReport, host_event::CursorPos, host_event::CursorSprite,
                               host_event::CaptureNotice, host_event::CaptureNoticeCleared, host_event::Fatal>;

// Takes one event per call on the platform's threads; never waits for the host task.
using HostEventSink = std::function<void(HostEvent)>;

// The host task's statistics that the capture loop reads.
struct HostStats {
    std::atomic<std::uint64_t> frames_waiting{0};  // encoded frames still waiting for the sender
};

// One Extend session's platform host, created idle. `start` and `stop` block and are called
// only from the pipeline thread; `request_idr` and `set_target` only set shared cells.
// An implementation's destructor performs `stop` first.
class VideoHost {
public:
    virtual ~VideoHost() = default;

    // Creates and attaches the virtual display, opens its capture and the encoder and starts
    // the capture thread, which then owns the sink (dropped on failure). A running host
    // refuses and keeps its stream. The error is a sentence the pipeline thread reads.
    virtual std::expected<void, std::string> start(const StreamSpec& spec, HostEventSink sink) = 0;
    // The next encoded frame is to be a key frame; nothing while idle.
    virtual void request_idr() = 0;
    // Stops the capture thread and takes the virtual display down; harmless while idle.
    virtual void stop() = 0;
    // Replaces the statistics the capture loop reads; called before `start`.
    virtual void set_stats(std::shared_ptr<HostStats> stats) = 0;
    // The bit rate the host task now asks for; 0 means no request.
    virtual void set_target(std::uint32_t bitrate_bps) = 0;
};

// This computer's decoders that turn HEVC into pictures the receiver shows, preferred
// first; empty when there is none.
std::vector<std::string> hevc_decoders();

}  // namespace quillomare::platform::video

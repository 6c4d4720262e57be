#pragma once
// The host's capture on X11: the rectangle of one RandR output (the virtual display, or the
// primary output) read back with XShm when the loop is about to encode, XDamage for when it
// changed (at most one image per refresh of the output), XFixes for the pointer's image, and
// the pointer position from the server. A desktop that does not change sends nothing and is
// no stall. A change of the output's mode, a lost output or a lost server are the capture
// errors the loop's recovery knows. Each capture has a connection of its own, used only on
// the capture thread; the probe has one behind a mutex.

#include "platform/video/capture.h"
#include "platform/video/capture_loop.h"

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::linux::video::x11_capture {

namespace pv = quillomare::platform::video;

// When the image taken `now` counts as taken for the limit of one image per `period`: the
// moment the limit allowed it, or the damage's if that came later, never later than now.
// Counting the wake-up instead pushed each image a little past the refresh, so a desktop that
// changes at the output's rate lost one of its frames every few dozen and waited up to a
// whole refresh for the rest.
std::chrono::steady_clock::time_point image_taken_at(std::optional<std::chrono::steady_clock::time_point> last,
                                                    std::chrono::steady_clock::time_point damaged_at,
                                                    std::chrono::steady_clock::time_point now,
                                                    std::chrono::nanoseconds period);

class X11CaptureBackend final : public pv::capture_loop::DisplayProbe,
                                public std::enable_shared_from_this<X11CaptureBackend> {
public:
    // Connects to `display` (DISPLAY when empty); the error says why not.
    static std::expected<std::shared_ptr<X11CaptureBackend>, std::string> connect(const std::string& display = {});
    ~X11CaptureBackend() override;

    // Captures of an output by its RandR name; none: the primary output.
    pv::capture::CaptureOpener opener();

    // The output's rectangle relative to the primary output's corner; none when it has no CRTC.
    std::optional<pv::DisplayMode> read_current(std::string_view name) const override;
    std::vector<std::string> attached() const override;
    bool secure_desktop() const override { return false; }  // X has no separate secure desktop

    struct Impl;

private:
    explicit X11CaptureBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillomare::platform::linux::video::x11_capture

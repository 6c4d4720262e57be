#pragma once
// A simulated display world for the host's capture path: a primary display and the virtual
// one, each with a mode, and a capture of either that renders a moving, desktop-like picture
// with the frame counter's barcode in its top-left corner. Images arrive once per refresh, as
// a duplication delivers them. Tests inject the faults a real capture meets: the capture
// lost, fresh captures that refuse their first frame, read-back failures, captures that
// cannot be opened, the secure desktop, mode changes and a still desktop. Time comes from a
// clock and a sleeper, so a hand clock drives the whole loop without waiting.

#include "core/clock.h"
#include "platform/video/capture.h"
#include "platform/video/capture_loop.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::sim::video {

namespace pv = quillomare::platform::video;

inline constexpr std::string_view kPrimary = "SIM-PRIMARY";
inline constexpr std::string_view kVirtual = "SIM-VIRTUAL1";

// Shared by every capture of the world; safe from any thread.
class PatternDisplay final : public pv::capture_loop::DisplayProbe,
                             public std::enable_shared_from_this<PatternDisplay> {
public:
    struct Options {
        std::uint32_t width = 1920, height = 1080;  // the virtual display
        std::uint32_t refresh_mhz = 60'000;
        std::uint32_t primary_width = 1920, primary_height = 1080;
        pv::capture_loop::Timebase time = pv::capture_loop::real_timebase();
    };
    static std::shared_ptr<PatternDisplay> make(Options options);
    explicit PatternDisplay(Options options);

    // Opens captures of this world (the virtual display by its name, the primary by none).
    pv::capture::CaptureOpener opener();

    // DisplayProbe
    std::optional<pv::DisplayMode> read_current(std::string_view name) const override;
    std::vector<std::string> attached() const override;
    bool secure_desktop() const override;

    // Faults and changes.
    void lose_capture();                            // the next wait of every open capture fails: lost
    void refuse_first_frames(std::uint32_t count);  // that many fresh captures refuse their first wait
    void fail_read_backs(std::uint32_t count);
    void fail_opens(std::uint32_t count);  // the next opens fail
    void set_secure_desktop(bool on);
    // A display's mode; none takes it off the desktop.
    void set_mode(std::string_view name, std::optional<pv::DisplayMode> mode);
    void set_still(bool still);  // no new images while still
    void set_pointer(pv::capture::PointerNews news);
    void set_shape(pv::capture::PointerShape shape);

    // Called on the capture thread with each image's counter as it arrives (a benchmark's clock).
    void set_image_hook(std::function<void(std::uint32_t counter)> hook);

    std::uint32_t opens() const;
    std::uint64_t images() const;  // images delivered so far
    const pv::capture_loop::Timebase& time() const { return opt_.time; }
    std::uint32_t refresh_mhz() const { return opt_.refresh_mhz; }

private:
    friend class PatternSource;
    Options opt_;
    mutable std::mutex mutex_;
    std::map<std::string, pv::DisplayMode, std::less<>> modes_;
    std::uint64_t lost_epoch_ = 0;
    std::uint32_t refusals_ = 0, read_failures_ = 0, open_failures_ = 0, opens_ = 0;
    bool secure_ = false, still_ = false;
    std::uint64_t images_ = 0;
    std::optional<pv::capture::PointerNews> pointer_;
    std::optional<pv::capture::PointerShape> shape_;
    std::uint64_t pointer_epoch_ = 0, shape_epoch_ = 0;
    std::function<void(std::uint32_t)> image_hook_;
};

// One capture of one display of a PatternDisplay.
class PatternSource final : public pv::capture::CaptureSource {
public:
    PatternSource(std::shared_ptr<PatternDisplay> world, std::string name, std::uint32_t width, std::uint32_t height,
                  bool refuses_first);

    const std::string& display() const override { return name_; }
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    std::expected<pv::capture::Acquired, std::string> acquire(std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> read_back(std::span<std::uint8_t> bgra) override;

    // The counter of the image held for read-back (images count from 1).
    std::uint32_t held_counter() const { return held_; }

private:
    void render(std::span<std::uint8_t> bgra, std::uint32_t counter);

    std::shared_ptr<PatternDisplay> world_;
    std::string name_;
    std::uint32_t width_, height_;
    bool refuses_first_;
    bool answered_ = false;
    std::uint64_t lost_epoch_;
    std::uint64_t pointer_epoch_ = 0, shape_epoch_ = 0;
    core::MonoTime next_due_;
    std::chrono::nanoseconds period_;
    std::uint32_t counter_ = 0;  // images delivered by this capture
    std::uint32_t held_ = 0;
    std::vector<std::uint8_t> background_;
};

// Renders picture number `counter` of the pattern (tests and the benchmark draw it too).
void render_pattern(std::span<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::uint32_t counter,
                    std::vector<std::uint8_t>& background);

}  // namespace quillomare::platform::sim::video

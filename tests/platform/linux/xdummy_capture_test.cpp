// The X11 capture of a spare output attached for real (Xorg with the dummy video driver):
// the read-back is exactly the pixels drawn on that output and nothing of the primary; and
// the capture loop's recovery when the output is changed with the xrandr program while it
// streams: a mode change and back rebuilds the capture, and an output turned off, made the
// only screen or set to mirror the primary ends the stream with the reason the user can act
// on (or, mirrored at the stream's size, streams the primary). Skipped where Xorg cannot run.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "core/env.h"
#include "core/log.h"
#include "platform/linux/video/encode.h"
#include "platform/linux/video/x11_capture.h"
#include "platform/linux/video/xrandr_driver.h"
#include "platform/video/capture_loop.h"
#include "platform/video/vdd.h"
#include "support/xdummy.h"
#include "x_user.h"

#include <X11/Xlib.h>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

namespace quillomare::testing::xdummy_capture_test {

namespace pv = quillomare::platform::video;
namespace pc = quillomare::platform::video::capture;
namespace cl = quillomare::platform::video::capture_loop;
namespace xc = quillomare::platform::linux::video::x11_capture;
namespace he = pv::host_event;
using quillomare::platform::linux::video::xrandr_driver::XrandrDriver;
using namespace std::chrono_literals;

constexpr std::string_view kHostTarget = "quillomare_platform::linux::video::host";

// Xorg dummy with DUMMY1 attached right of the 1920x1080 primary through the driver.
struct AttachedDummy {
    std::unique_ptr<Xdummy> x;
    std::unique_ptr<XrandrDriver> driver;
    std::shared_ptr<xc::X11CaptureBackend> backend;

    // Empty `why` and a null server: it could not run here.
    static std::unique_ptr<AttachedDummy> start(std::uint32_t width, std::uint32_t height, std::string& why) {
        auto a = std::make_unique<AttachedDummy>();
        a->x = Xdummy::start(&why);
        if (!a->x) return nullptr;
        auto driver = XrandrDriver::open(a->x->display());
        if (!driver) throw std::runtime_error(driver.error());
        a->driver = std::move(*driver);
        const pv::vdd::Waits waits{nullptr, [](std::chrono::milliseconds) {}};
        if (auto r = pv::vdd::attach(*a->driver, "DUMMY1", width, height, 60000, 1, waits); !r)
            throw std::runtime_error(r.error());
        auto backend = xc::X11CaptureBackend::connect(a->x->display());
        if (!backend) throw std::runtime_error(backend.error());
        a->backend = std::move(*backend);
        return a;
    }
    // A command line of the xrandr program, which must succeed.
    void xrandr(const std::string& args) const {
        auto [status, out] = x->run("xrandr " + args);
        if (status != 0) throw std::runtime_error("xrandr " + args + ": " + out);
    }
    // Adds a mode of that size (60 Hz timings) to DUMMY1 under `name`.
    void add_mode(const std::string& name, int w, int h) const {
        xrandr(fmt::format("--newmode {} {:.2f} {} {} {} {} {} {} {} {} +hsync +vsync", name, w * 1.1 * h * 1.05 * 60 / 1e6,
                           w, w + 8, w + 16, int(w * 1.1), h, h + 2, h + 4, int(h * 1.05)));
        xrandr("--addmode DUMMY1 " + name);
    }
};

// 0xRRGGBB as the capture's four bytes: B, G, R and the fourth byte of a depth-24 pixel,
// which X leaves 0 (the encoder's conversion never reads it).
std::array<std::uint8_t, 4> bgra_of(unsigned long rgb) {
    return {std::uint8_t(rgb & 0xFF), std::uint8_t(rgb >> 8 & 0xFF), std::uint8_t(rgb >> 16 & 0xFF), 0x00};
}

struct Rect {
    unsigned long rgb;
    int x, y, w, h;  // relative to DUMMY1's corner
};

// The first pixel of `r` in `bgra` (row length `width`) that differs, as a text; empty: all match.
std::string mismatch(const std::vector<std::uint8_t>& bgra, std::uint32_t width, const Rect& r) {
    const auto want = bgra_of(r.rgb);
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const std::uint8_t* px = &bgra[(std::size_t(y) * width + x) * 4];
            if (!std::equal(want.begin(), want.end(), px))
                return fmt::format("({}, {}) is {:02x} {:02x} {:02x} {:02x}, want {:02x} {:02x} {:02x} {:02x}", x, y,
                                   px[0], px[1], px[2], px[3], want[0], want[1], want[2], want[3]);
        }
    return {};
}

TEST(XdummyCapture, TheReadBackIsExactlyWhatIsDrawnOnTheOutputAndNothingOfThePrimary) {
    std::string why;
    auto a = AttachedDummy::start(1280, 720, why);
    if (!a) GTEST_SKIP() << why;
    auto opened = a->backend->opener()("DUMMY1");
    ASSERT_TRUE(opened) << opened.error();
    auto& capture = **opened;
    EXPECT_EQ(capture.display(), "DUMMY1");
    ASSERT_EQ(capture.width(), 1280u);
    ASSERT_EQ(capture.height(), 720u);

    XUser p(a->x->display());
    ASSERT_NE(p.d, nullptr);
    // The primary in one colour up to DUMMY1's edge, DUMMY1 in four quarters, and a window
    // straddling both with its own background.
    p.fill(0x808000, 0, 0, 1920, 1080);
    const std::vector<Rect> drawn = {{0xE02020, 0, 0, 640, 360},
                                     {0x20C040, 640, 0, 640, 360},
                                     {0x2040E0, 0, 360, 640, 360},
                                     {0xF0F0F0, 640, 360, 640, 360}};
    for (const auto& r : drawn) p.fill(r.rgb, 1920 + r.x, r.y, r.w, r.h);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x123456;
    const Window w = XCreateWindow(p.d, p.root(), 1920 - 100, 200, 400, 150, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(p.d, w);
    XSync(p.d, False);
    const Rect window_part{0x123456, 0, 200, 300, 150};  // the part of the window on DUMMY1

    std::vector<std::uint8_t> bgra(std::size_t{1280} * 720 * 4);
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = capture.acquire(100ms);
        ASSERT_TRUE(got) << got.error();
        if (!got->image) continue;
        auto r = capture.read_back(bgra);
        ASSERT_TRUE(r) << r.error();
        last = mismatch(bgra, 1280, window_part);
        // The quarters outside the window.
        for (const auto& q : drawn) {
            if (!last.empty()) break;
            const int top = q.y, bottom = q.y + q.h;
            if (q.x < window_part.w && top < window_part.y + window_part.h && bottom > window_part.y) {
                // A left quarter: above and below the window, and right of it.
                for (const Rect& part : {Rect{q.rgb, q.x, top, q.w, std::max(0, window_part.y - top)},
                                         Rect{q.rgb, q.x, window_part.y + window_part.h, q.w,
                                              std::max(0, bottom - window_part.y - window_part.h)},
                                         Rect{q.rgb, window_part.w, std::max(top, window_part.y), q.w - window_part.w,
                                              std::min(bottom, window_part.y + window_part.h) -
                                                  std::max(top, window_part.y)}})
                    if (last.empty()) last = mismatch(bgra, 1280, part);
            } else {
                last = mismatch(bgra, 1280, q);
            }
        }
        if (last.empty()) break;
    }
    EXPECT_EQ(last, "") << "the read-back never showed the drawing";
    XDestroyWindow(p.d, w);
    XSync(p.d, False);
}

// What the capture loop sent, waited on with a deadline.
class Stream {
public:
    pv::HostEventSink sink() {
        return [this](pv::HostEvent e) {
            std::lock_guard lock(mutex_);
            if (auto* f = std::get_if<he::EncodedFrame>(&e)) {
                ++frames_;
                if (f->key) ++key_frames_;
            }
            if (auto* f = std::get_if<he::Fatal>(&e)) fatal_ = f->text;
            changed_.notify_all();
        };
    }
    std::uint32_t frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool frames_beyond(std::uint32_t n, std::chrono::seconds limit = 30s) { return beyond(frames_, n, limit); }
    std::uint32_t key_frames() const {
        std::lock_guard lock(mutex_);
        return key_frames_;
    }
    bool key_frames_beyond(std::uint32_t n, std::chrono::seconds limit = 30s) { return beyond(key_frames_, n, limit); }
    std::optional<std::string> fatal(std::chrono::seconds limit = 60s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return fatal_.has_value(); });
        return fatal_;
    }
    std::optional<std::string> fatal_now() const {
        std::lock_guard lock(mutex_);
        return fatal_;
    }

private:
    // Until `count` passes `n` (or a fatal error ends the stream), within `limit`.
    bool beyond(const std::uint32_t& count, std::uint32_t n, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count > n || fatal_; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t frames_ = 0;
    std::uint32_t key_frames_ = 0;
    std::optional<std::string> fatal_;
};

// The capture loop streaming DUMMY1 over the real X11 capture world, as the Linux host runs it.
struct LoopOnDummy {
    std::unique_ptr<AttachedDummy> a;
    core::FixedEnvironment env;
    Stream stream;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;

    explicit LoopOnDummy(std::unique_ptr<AttachedDummy> attached) : a(std::move(attached)), env{{"DISPLAY", a->x->display()}} {}
    ~LoopOnDummy() {
        if (thread.joinable()) {
            stop->store(true);
            thread.join();
        }
    }
    void start() {
        auto capture = a->backend->opener()("DUMMY1");
        if (!capture) throw std::runtime_error(capture.error());
        cl::CaptureThreadParams params;
        params.capture = std::move(*capture);
        params.sink = stream.sink();
        params.fps_mhz = 30'000;
        params.bitrate_bps = 4'000'000;
        stop = params.stop;
        cl::CaptureWorld world;
        world.encoders = [this](const pv::EncoderRequest& r) {
            return quillomare::platform::linux::video::encode::choose_encoder(r, env);
        };
        world.open_capture = a->backend->opener();
        world.probe = a->backend;
        world.register_thread = [] {};
        auto spawned = cl::spawn_capture_thread(std::move(params), std::move(world));
        if (!spawned) throw std::runtime_error(spawned.error());
        thread = std::move(*spawned);
    }
};

// Waits (generously) until `xrandr` shows DUMMY1 with that geometry ("WxH+X+Y").
bool dummy1_shows(const Xdummy& x, const std::string& geometry) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        auto [status, out] = x.run("xrandr");
        const auto at = out.find("DUMMY1 connected");
        const std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
        if (line.find(" connected " + geometry) != std::string::npos ||
            line.find(" connected primary " + geometry) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);  // polling xrandr, not the check
    }
}

TEST(XdummyCaptureRecovery, AModeChangeAndBackRebuildsTheCaptureAndTheStreamGoesOn) {
    std::string why;
    auto attached = AttachedDummy::start(1280, 720, why);
    if (!attached) GTEST_SKIP() << why;
    attached->add_mode("qm_other", 1024, 768);
    attached->add_mode("qm_back", 1280, 720);
    LoopOnDummy loop(std::move(attached));
    core::log::Capture log;
    loop.start();
    ASSERT_TRUE(loop.stream.frames_beyond(0)) << "no frame before the change";
    const auto keys = loop.stream.key_frames();

    loop.a->xrandr("--output DUMMY1 --mode qm_other");
    ASSERT_TRUE(dummy1_shows(*loop.a->x, "1024x768+1920+0"));
    loop.a->xrandr("--output DUMMY1 --mode qm_back");
    ASSERT_TRUE(dummy1_shows(*loop.a->x, "1280x720+1920+0"));

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!log.contains(kHostTarget, "desktop duplication rebuilt after mode-change churn") &&
           !loop.stream.fatal_now() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);  // polling the log, not the check
    ASSERT_TRUE(log.contains(kHostTarget, "desktop duplication rebuilt after mode-change churn"))
        << loop.stream.fatal_now().value_or("no fatal either");
    // It streams on: the rebuild's forced key frame (which can come before this line reads the
    // count, so key frames are counted from before the change), and a frame for a new drawing.
    EXPECT_TRUE(loop.stream.key_frames_beyond(keys));
    XUser p(loop.a->x->display());
    ASSERT_NE(p.d, nullptr);
    p.fill(0x3070A0, 1920, 0, 1280, 720);
    EXPECT_TRUE(loop.stream.frames_beyond(loop.stream.frames()));
    EXPECT_EQ(loop.stream.fatal_now(), std::nullopt);
}

TEST(XdummyCaptureRecovery, AnOutputTakenAwayEndsTheStreamWithTheReasonTheUserCanActOn) {
    const std::string duplicate_other_size(cl::lost_reason(0));
    struct Case {
        const char* what;
        std::uint32_t width, height;  // of the stream (DUMMY1 as attached)
        const char* change;           // xrandr's arguments
        std::optional<std::string> reason;  // none: the stream goes on (mirroring the primary)
    } cases[] = {
        {"DUMMY1 turned off", 1280, 720, "--output DUMMY1 --off", std::string(cl::lost_reason(2))},
        {"DUMMY1 the only screen", 1280, 720, "--output DUMMY0 --off --output DUMMY1 --mode qm_other --pos 0x0",
         std::string(cl::lost_reason(1))},
        {"DUMMY1 mirrors the primary, which is another size", 1280, 720,
         "--output DUMMY1 --mode qm_full --same-as DUMMY0", duplicate_other_size},
        {"DUMMY1 mirrors the primary, which is the stream's size", 1920, 1080,
         "--output DUMMY1 --mode qm_other --same-as DUMMY0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        auto attached = AttachedDummy::start(c.width, c.height, why);
        if (!attached) GTEST_SKIP() << why;
        attached->add_mode("qm_other", 1024, 768);
        attached->add_mode("qm_full", 1920, 1080);
        LoopOnDummy loop(std::move(attached));
        core::log::Capture log;
        loop.start();
        ASSERT_TRUE(loop.stream.frames_beyond(0)) << "no frame before the change";

        loop.a->xrandr(c.change);
        if (c.reason) {
            EXPECT_EQ(loop.stream.fatal(), "extend stopped: " + *c.reason);
            continue;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!log.contains(kHostTarget, "displays were switched to Duplicate — the peer is now mirroring") &&
               !loop.stream.fatal_now() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);  // polling the log, not the check
        ASSERT_TRUE(log.contains(kHostTarget, "displays were switched to Duplicate — the peer is now mirroring"))
            << loop.stream.fatal_now().value_or("no fatal either");
        // The primary streams on: a drawing on it is encoded.
        XUser p(loop.a->x->display());
        ASSERT_NE(p.d, nullptr);
        const auto before = loop.stream.frames();
        p.fill(0x3070A0, 0, 0, 1920, 1080);
        EXPECT_TRUE(loop.stream.frames_beyond(before));
        EXPECT_EQ(loop.stream.fatal_now(), std::nullopt);
    }
}

}  // namespace quillomare::testing::xdummy_capture_test

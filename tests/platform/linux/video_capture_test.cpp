// The X11 capture of an output's rectangle against a private Xvfb: what it finds, what it
// reads back after a change, that a still desktop sends nothing, the pointer, and a server
// that goes away.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/linux/video/x11_capture.h"
#include "support/xvfb.h"
#include "x_user.h"

#include <X11/Xlib.h>

namespace quillomare::testing::video_capture_test {

namespace xc = quillomare::platform::linux::video::x11_capture;
namespace pc = quillomare::platform::video::capture;
using namespace std::chrono_literals;

// The hot spot of the newest pointer shape any wait brought.
std::int32_t g_hot_x = 0, g_hot_y = 0;

std::expected<pc::Acquired, std::string> acquire(pc::CaptureSource& c, std::chrono::milliseconds wait) {
    auto a = c.acquire(wait);
    if (a && a->shape) g_hot_x = a->shape->hot_x, g_hot_y = a->shape->hot_y;
    return a;
}

// Waits (up to a generous deadline) for an image from the capture.
bool next_image(pc::CaptureSource& c, std::chrono::seconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto a = acquire(c, 100ms);
        if (!a) return false;
        if (a->image) return true;
    }
    return false;
}

TEST(X11VideoCapture, FindsOutputsAndReadsBackWhatChanged) {
    auto x = Xvfb::start("640x480x24");
    if (!x) GTEST_SKIP() << "Xvfb not installed";
    auto backend = xc::X11CaptureBackend::connect(x->display());
    ASSERT_TRUE(backend) << backend.error();
    const auto names = (*backend)->attached();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ((*backend)->read_current(names[0]), (quillomare::platform::video::DisplayMode{0, 0, 640, 480}));
    EXPECT_EQ((*backend)->read_current("NOPE"), std::nullopt);

    auto open = (*backend)->opener();
    auto missing = open(std::string_view("NOPE"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "the display to capture was not found");

    auto cap = open(std::nullopt);
    ASSERT_TRUE(cap) << cap.error();
    auto& c = **cap;
    EXPECT_EQ(c.display(), names[0]);
    EXPECT_EQ(c.width(), 640u);
    EXPECT_EQ(c.height(), 480u);
    ASSERT_TRUE(next_image(c));  // the first image is due at once
    std::vector<std::uint8_t> bgra(640 * 480 * 4);
    ASSERT_TRUE(c.read_back(bgra));

    XUser p(x->display());
    ASSERT_NE(p.d, nullptr);
    p.fill(0xFF0000, 100, 100, 50, 40);
    ASSERT_TRUE(next_image(c));
    ASSERT_TRUE(c.read_back(bgra));
    const std::uint8_t* px = &bgra[(120 * 640 + 120) * 4];
    EXPECT_EQ(px[0], 0);    // blue
    EXPECT_EQ(px[1], 0);    // green
    EXPECT_EQ(px[2], 255);  // red

    // A still desktop: the waits time out and bring no image.
    for (int i = 0; i < 3; ++i) {
        auto a = acquire(c, 100ms);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->image);
    }

    // The pointer: its tip is the news position plus the shape's hot spot.
    p.warp(300, 200);
    bool seen = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!seen && std::chrono::steady_clock::now() < end) {
        auto a = acquire(c, 100ms);
        ASSERT_TRUE(a);
        if (a->pointer && a->pointer->visible && a->pointer->x + g_hot_x == 300 && a->pointer->y + g_hot_y == 200)
            seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST(X11VideoCapture, ALostServerIsACaptureError) {
    auto x = Xvfb::start("320x240x24");
    if (!x) GTEST_SKIP() << "Xvfb not installed";
    auto backend = xc::X11CaptureBackend::connect(x->display());
    ASSERT_TRUE(backend) << backend.error();
    auto cap = (*backend)->opener()(std::nullopt);
    ASSERT_TRUE(cap) << cap.error();
    ASSERT_TRUE(next_image(**cap));
    x->kill_now();
    std::string error;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (error.empty() && std::chrono::steady_clock::now() < end) {
        auto a = (*cap)->acquire(100ms);
        if (!a) error = a.error();
    }
    EXPECT_EQ(error, "AcquireNextFrame failed (X connection lost)");
}

// The once-per-refresh limit: when an image counts as taken.
TEST(X11VideoCapturePacing, AnImageCountsAsTakenWhenTheLimitOrTheDamageAllowedIt) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
    const auto p = std::chrono::nanoseconds(33'333'333);
    struct Case {
        const char* what;
        std::optional<std::chrono::steady_clock::time_point> last;
        std::chrono::steady_clock::time_point damaged_at, now, expected;
    } cases[] = {
        {"the first image: now", std::nullopt, t0, t0 + 3ms, t0 + 3ms},
        {"damage before the limit, woken late: the limit", t0, t0 + 30ms, t0 + p + 1ms, t0 + p},
        {"damage after the limit: the damage", t0, t0 + 40ms, t0 + 43ms, t0 + 40ms},
        {"a long still desktop: the damage", t0, t0 + 5s, t0 + 5s + 2ms, t0 + 5s},
        {"never later than now", t0, t0 + 50ms, t0 + 45ms, t0 + 45ms},
    };
    for (const auto& c : cases) EXPECT_EQ(xc::image_taken_at(c.last, c.damaged_at, c.now, p), c.expected) << c.what;
}

// A desktop that changes once per refresh, seen by a loop that wakes up to 1 ms late: every
// change is taken, and never two within less than a refresh.
TEST(X11VideoCapturePacing, ChangesAtTheOutputsRateAreAllTaken) {
    const auto p = std::chrono::nanoseconds(33'333'333);
    for (const auto phase : {0us, 200us, 16'000us, 33'000us}) {
        const auto t0 = std::chrono::steady_clock::time_point{} + 1s + phase;
        std::optional<std::chrono::steady_clock::time_point> last;
        std::optional<std::chrono::steady_clock::time_point> pending;  // the damage not yet taken
        int taken = 0, superseded = 0;
        std::chrono::nanoseconds shortest = 1h;
        std::optional<std::chrono::steady_clock::time_point> previous;
        auto take = [&](std::chrono::steady_clock::time_point now) {
            last = xc::image_taken_at(last, *pending, now, p);
            if (previous) shortest = std::min(shortest, now - *previous);
            previous = now;
            pending.reset();
            ++taken;
        };
        for (int k = 0; k < 600; ++k) {
            const auto damage = t0 + k * p;
            // The change before this one, not taken yet, is due once the limit opens: the
            // loop wakes then, 0.7 ms late (its naps are whole milliseconds).
            if (pending && last && *last + p + 700us <= damage) take(*last + p + 700us);
            if (pending) ++superseded;
            else pending = damage;
            if (!last || damage >= *last + p) take(damage + 100us);
        }
        EXPECT_EQ(superseded, 0) << "phase " << phase.count() << " us";
        EXPECT_GE(taken, 599) << "phase " << phase.count() << " us";
        EXPECT_GE(shortest, p - 1ms) << "phase " << phase.count() << " us";
    }
}

}  // namespace quillomare::testing::video_capture_test

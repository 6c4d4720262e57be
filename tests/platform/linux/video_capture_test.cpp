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

}  // namespace quillomare::testing::video_capture_test

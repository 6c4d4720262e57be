// The window rules that need no toolkit.
#include "exe/ui_logic/window_look.h"

#include <gtest/gtest.h>

namespace quillomare::exe::ui_logic::window_look_test {
namespace {

// The index is a double, so a value a hair off still counts: 1.9999995 is taken as 2, while
// 1.00001 is too far from 1. Everything else follows the system.
TEST(WindowLook, ThemeIndexPicksAFixedSchemeOnlyForExactlyOneAndTwo) {
    const std::pair<double, Scheme> cases[] = {
        {0, Scheme::System}, {1, Scheme::Light}, {2, Scheme::Dark},        {3, Scheme::System},
        {-1, Scheme::System}, {1.0000001, Scheme::Light}, {1.00001, Scheme::System}, {1.9999995, Scheme::Dark},
    };
    for (auto [index, scheme] : cases) EXPECT_EQ(scheme_for_theme_index(index), scheme) << index;
}

// Each axis is decided alone: the preferred 560 x 820 is cut to the free area, then raised to the
// minimum 360 x 480. So 320 x 400 gives 360 x 480, even though that is larger than the area. Zero
// or a negative size means unknown and leaves that axis at its preferred value, as in -5 x 700,
// which gives 560 x 700.
TEST(WindowLook, TheWindowKeepsItsSizeWhereItFitsElseTheFreeAreaButNeverBelowTheMinimum) {
    struct Case {
        int width, height;
        WindowSize want;
    };
    const Case cases[] = {
        {1920, 1080, {560, 820}},
        {560, 820, {560, 820}},
        {1280, 800, {560, 800}},   // the height alone gives way
        {1280, 776, {560, 776}},   // a panel takes 24 px
        {500, 600, {500, 600}},
        {320, 400, {360, 480}},    // smaller than the minimum: the minimum
        {1280, 480, {560, 480}},
        {0, 0, {560, 820}},        // no screen known
        {-5, 700, {560, 700}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fit_to_screen(main_window_preferred, main_window_minimum, c.width, c.height), c.want)
            << c.width << " x " << c.height;
}

// Matching is case-sensitive, and any unknown severity, the empty one included, gets the colour of
// "info".
TEST(WindowLook, SeverityColourComparesExactly) {
    EXPECT_EQ(notice_severity_colour("critical"), 0xEF4444u);
    EXPECT_EQ(notice_severity_colour("warning"), 0xF59E0Bu);
    EXPECT_EQ(notice_severity_colour("info"), 0x3B82F6u);
    EXPECT_EQ(notice_severity_colour("Critical"), 0x3B82F6u);
    EXPECT_EQ(notice_severity_colour(""), 0x3B82F6u);
}

// Device settings win over the other pages everywhere. With setup and settings both open the title
// and the action rank them differently: the title reads "Settings" while the button closes setup,
// so the two must not be derived from one shared order.
TEST(WindowLook, HeaderFollowsThePagePrecedence) {
    struct Case {
        PageFlags flags;
        const char* title;
        const char* button;
        HeaderAction action;
        bool setup_button;
    };
    const Case cases[] = {
        {{}, "Quillomare", "Settings", HeaderAction::OpenSettings, true},
        {{.settings_open = true}, "Settings", "Done", HeaderAction::CommitAndCloseSettings, false},
        {{.setup_open = true}, "Setup", "Done", HeaderAction::CloseSetup, false},
        {{.setup_open = true, .settings_open = true}, "Settings", "Done", HeaderAction::CloseSetup, false},
        {{.setup_open = true, .device_settings_open = true, .settings_open = true}, "Laptop", "Done",
         HeaderAction::SendDeviceSettingsAndClose, false},
        // The arrangement hides the header; it does not change what it would say.
        {{.arrangement_open = true}, "Quillomare", "Settings", HeaderAction::OpenSettings, true},
    };
    for (const auto& c : cases) {
        // "Laptop" is passed in each case but may appear only while device settings are open.
        EXPECT_EQ(header_title(c.flags, "Laptop"), c.title);
        EXPECT_EQ(header_button_text(c.flags), c.button);
        EXPECT_EQ(header_button_action(c.flags), c.action);
        EXPECT_EQ(setup_button_present(c.flags), c.setup_button);
    }
}

// Null and the empty string differ: null alone gives no reason to try the GPU, an empty string
// does. Exactly "shared" refuses it even when the second argument is true; "Shared" is just
// another value.
TEST(WindowLook, GpuIsTriedForTheDemoOrAReceiverUnlessShared) {
    EXPECT_FALSE(should_try_gpu(nullptr, false));
    EXPECT_TRUE(should_try_gpu(nullptr, true));
    EXPECT_TRUE(should_try_gpu("", false));
    EXPECT_TRUE(should_try_gpu("1", false));
    EXPECT_FALSE(should_try_gpu("shared", true));
    EXPECT_TRUE(should_try_gpu("Shared", false));
}

// "LLVM" alone must not decide, since a real GPU's driver can name it too. An empty renderer
// string is not taken for a CPU one.
TEST(WindowLook, OpenGlDrawnOnTheCpuIsToldFromAGpu) {
    const struct {
        const char* renderer;
        bool cpu;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 swrast", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Microsoft Basic Render Driver", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},  // LLVM in a GPU's name
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cpu_rasterizer(c.renderer), c.cpu) << c.renderer;
}

}  // namespace
}  // namespace quillomare::exe::ui_logic::window_look_test

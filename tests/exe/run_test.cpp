/*
 * Feeds fixed inputs to the start-up helpers and compares what they return, without opening a
 * window or starting a core. The hidden-start decision is driven by a table of argument lists and
 * two flags, the platform override by three optional C strings, and the error text by a chain of
 * causes. The tests share no state, so they can run in any order.
 */
#include "exe/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exe = quillomare::exe;

namespace {

// A login start, told by the exact argument or by the startup task, hides only with the setting
// on; the relaunch after an update hides even with both flags false.
TEST(StartHidden, TrayOnlyAtLoginWithTheSettingOrAfterAnUpdate) {
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        bool startup_task;
        bool launch_at_login;
        bool hidden;
    } cases[] = {
        {{"q"}, false, false, false},
        {{"q"}, false, true, false},
        {{"q", "--autostart"}, false, false, false},
        {{"q", "--autostart"}, false, true, true},
        {{"q"}, true, true, true},
        {{"q"}, true, false, false},
        {{"q", "--relaunched-for-update"}, false, false, true},
        {{"q", "--Autostart"}, false, true, false},
        {{"q", "--autostart=1"}, false, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exe::start_hidden(c.args, c.startup_task, c.launch_at_login), c.hidden)
            << c.args.back() << " task=" << c.startup_task << " login=" << c.launch_at_login;
}

TEST(QtPlatform, OffscreenOnlyWithoutAnyDisplay) {
    EXPECT_EQ(exe::qpa_platform_override(nullptr, nullptr, nullptr), "offscreen");
    // Empty strings count as unset, just as null pointers do.
    EXPECT_EQ(exe::qpa_platform_override("", "", ""), "offscreen");
    EXPECT_EQ(exe::qpa_platform_override(nullptr, ":0", nullptr), std::nullopt);
    EXPECT_EQ(exe::qpa_platform_override(nullptr, nullptr, "wayland-0"), std::nullopt);
    EXPECT_EQ(exe::qpa_platform_override("xcb", nullptr, nullptr), std::nullopt);
}

TEST(ErrorValue, ShownWithItsCausesOnOneLine) {
    EXPECT_EQ(exe::Error{"usage: --vdd-watchdog <pid>"}.display(), "usage: --vdd-watchdog <pid>");
    auto e = exe::Error{"cannot build the runtime"}.caused_by("thread creation failed").caused_by("EAGAIN");
    EXPECT_EQ(e.display(), "cannot build the runtime: thread creation failed: EAGAIN");
}

}  // namespace

#include "exe/desktop_input.h"

#include "support/xvfb.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace exe = quillomare::exe;
using quillomare::testing::Xvfb;

// The program's input objects with DISPLAY as given (unset for none).
quillomare::app::core::PlatformObjects objects_with_display(const char* display) {
    if (display) ::setenv("DISPLAY", display, 1); else ::unsetenv("DISPLAY");
    asio::io_context io;
    auto dir = std::filesystem::temp_directory_path() / "qm-desktop-input-test";
    auto services = exe::with_desktop_input(quillomare::app::core::system_services(dir, io.get_executor()));
    return services->create_input_objects();
}

TEST(DesktopInput, AllThreeObjectsWithADisplayAndNoneOtherwise) {
    auto none = objects_with_display(nullptr);
    EXPECT_FALSE(none.capture || none.injector || none.screens);
    auto unusable = objects_with_display(":4097");
    EXPECT_FALSE(unusable.capture || unusable.injector || unusable.screens);

    auto server = Xvfb::start("1280x720x24");
    if (!server) GTEST_SKIP() << "Xvfb is not installed";
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    auto real = objects_with_display(server->display().c_str());
    ASSERT_TRUE(real.capture && real.injector && real.screens);
    EXPECT_EQ(real.screens->screen_rects(), (std::vector<quillomare::platform::input::ScreenRect>{{0, 0, 1280, 720}}));
    EXPECT_TRUE(real.injector->guards_stuck_keys());
    EXPECT_TRUE(real.capture->reaches_elevated());
}

}  // namespace

// The cursor flag: only a change reaches the display server, so hide, hide, show leaves
// the cursor visible; and the XFixes calls themselves raise no X error on a real server.

#include "platform/cursor.h"

#include "support/child.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace quillomare::platform::cursor_test {
namespace {

TEST(CursorFlag, OneCallPerChange) {
    struct Case {
        std::vector<bool> requests;
        std::vector<bool> calls;
    };
    const Case cases[] = {
        {{true, true, false}, {true, false}},
        {{false}, {}},
        {{true, false, false, true}, {true, false, true}},
    };
    for (const auto& c : cases) {
        std::vector<bool> calls;
        CursorFlag flag([&calls](bool hidden) { calls.push_back(hidden); });
        for (bool r : c.requests) flag.set(r);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(flag.hidden(), c.requests.back());
    }
}

TEST(CursorFlag, ConcurrentEqualRequestsCallOnce) {
    int calls = 0;
    CursorFlag flag([&calls](bool) { ++calls; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&flag] { flag.set(true); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls, 1);
}

TEST(CursorXfixes, HideAndShowRaiseNoXError) {
    auto xvfb = quillomare::testing::Xvfb::start("640x480x24");
    if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
    // The process-wide connection is opened once: in a child of its own.
    const int status = quillomare::testing::in_child([&xvfb] {
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        static bool failed = false;
        XSetErrorHandler([](Display*, XErrorEvent*) {
            failed = true;
            return 0;
        });
        set_cursor_hidden(true);
        set_cursor_hidden(true);
        set_cursor_hidden(false);
        set_cursor_hidden(true);
        // A round trip on a second connection: the server has taken the requests by now.
        Display* d = XOpenDisplay(nullptr);
        if (d == nullptr) ::_exit(3);
        XSync(d, False);
        XCloseDisplay(d);
        ::_exit(failed ? 1 : 0);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace quillomare::platform::cursor_test

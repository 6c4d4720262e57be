// Links opened for the user: only allowed ones reach the opener, on a thread of their own,
// and the desktop's opener gets the link as one argument, never through a shell.

#include "app/core/service/open_url.h"
#include "app/temp_dir.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

namespace quillomare::app::core::open_url::open_url_test {
namespace {

using quillomare::core::log::Capture;
using quillomare::core::log::Level;

// Each link goes through open with an opener that reports the text it was handed. A promise and
// future carry it back from the opener's thread, so an allowed link is proved by the value
// arriving and a refused one by the missing value together with the log line.
TEST(OpenUrl, OnlyAllowedLinksReachTheOpener) {
    struct Case {
        const char* url;
        bool opened;
    };
    // Several rows are near misses of an accepted one. The start-up apps link passes, but fails
    // with one trailing space or another page name, so the settings link is matched whole. The
    // bytes C3 A9 (an accented letter) pass while C2 85 (the control character U+0085) fails, so
    // control characters are judged by code point, not by high byte.
    const Case cases[] = {{"https://quillomare.app/docs/", true},
                          {"https://x.example/a b;rm -rf ~", true},
                          {"https://example.test/a b?c=$(id)`x`", true},
                          {"https://example.test/caf\xC3\xA9", true},
                          {"ms-windows-store://pdp/?ProductId=9NQLMQUILLOMARE", true},
                          {"ms-settings:startupapps", true},
                          {"http://x.example/", false},
                          {"file:///etc/passwd", false},
                          {"javascript:alert(1)", false},
                          {"ms-settings:startupapps ", false},
                          {"ms-settings:display", false},
                          {"ms-windows-store://pdp/?ProductId=9NOTTHISONE", false},
                          {"HTTPS://x.example/", false},
                          {" https://x.example/", false},
                          {"https://x.example/\r\nSet-Cookie: a=b", false},
                          {"https://x.example/\x7F", false},
                          {"https://x.example/\xC2\x85next", false},
                          {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Capture cap(Level::debug);
        std::promise<std::string> seen;
        auto got = seen.get_future();
        open(c.url, [&seen](const std::string& url) {
            seen.set_value(url);
            return 0;
        });
        if (c.opened) {
            // This must stop the test on failure, because get() on the next line would wait
            // without end for a value that was not set.
            ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            EXPECT_EQ(got.get(), c.url);
        } else {
            // No time is allowed here: the refusal has to be decided and logged before open
            // returns.
            EXPECT_EQ(got.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
            EXPECT_TRUE(cap.contains("quillomare_app::core::open_url", "refusing to open a non-https url"));
        }
    }
}

TEST(OpenUrl, XdgOpenGetsTheLinkAsOneArgument) {
    // A stand-in xdg-open first on PATH records its arguments, one a line.
    quillomare::testing::TempDir dir;
    const auto script = dir.path() / "xdg-open";
    const auto record = dir.path() / "args";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\nexit 3\n";
    }
    // Without the execute bit the PATH search would pass over this script.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The value is copied before setenv runs, since changing PATH can invalidate the pointer
    // getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + old_path).c_str(), 1);
    const std::string url = "https://x.example/a b;$(touch pwned)&c=`id`";
    const int code = xdg_open(url);
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(code, 3);
    // Exactly one line is expected. Splitting at the space would record the link as two lines, and
    // a shell would have replaced the parts in $(...) and backquotes.
    EXPECT_EQ(quillomare::testing::read_all(record), url + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

}  // namespace
}  // namespace quillomare::app::core::open_url::open_url_test

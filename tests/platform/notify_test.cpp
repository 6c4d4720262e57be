#include "platform/notify.h"

#include "core/log.h"
#include "support/desktop_bus.h"

#include <gtest/gtest.h>


#include <cstdlib>
#include <string>
#include <vector>

namespace notify = quillomare::platform::notify;

namespace {

TEST(NotifyText, CleaningForTheBus) {
    using namespace std::string_literals;
    EXPECT_EQ(notify::clean_title("Quillo\0mare"s), "Quillomare");
    EXPECT_EQ(notify::clean_title("caf\xC3\xA9 \xE2\x80\x94 ok"), "caf\xC3\xA9 \xE2\x80\x94 ok");
    EXPECT_EQ(notify::clean_title("bad \xFF\xC3"), "bad \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(notify::clean_title("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong '/'
    EXPECT_EQ(notify::clean_body("<b>it's</b> & $HOME `x`"), "&lt;b&gt;it's&lt;/b&gt; &amp; $HOME `x`");
}

TEST(Notify, NotificationReachesTheService) {
    quillomare::testing::DesktopBus bus(QM_TEST_TOOLS_DIR);
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon is not available";
    const std::string body = "Quillomare is already running \xE2\x80\x94 look for it in the menu bar or tray.";
    notify::show_notification("Quillomare", body);
    ASSERT_TRUE(bus.wait_count(1));
    // application, replaced id, icon, title, body, timeout
    EXPECT_EQ(bus.calls(), (std::vector<std::vector<std::string>>{
                               {"Notify", "Quillomare", "0", "dialog-information", "Quillomare", body, "10000"}}));
}

TEST(Notify, WithoutASessionBusItOnlyLogs) {
    quillomare::core::log::Capture capture;
    std::string saved;
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = a;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    notify::show_notification("t", "b");
    EXPECT_TRUE(capture.contains("quillomare_platform::notify", "desktop notification unavailable: "));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-bus", 1);
    capture.clear();
    notify::show_notification("t", "b");
    EXPECT_TRUE(capture.contains("quillomare_platform::notify", "desktop notification unavailable: "));
    if (saved.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace

#include "platform/notify.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A private session bus with this test as the notification service.
struct PrivateBus : ::testing::Test {
    pid_t daemon = -1;
    std::string address;
    DBusConnection* service = nullptr;
    std::string saved;

    void SetUp() override {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        daemon = ::fork();
        if (daemon == 0) {
            ::dup2(out[1], 1);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        char buf[512];
        ssize_t n = ::read(out[0], buf, sizeof buf - 1);
        ::close(out[0]);
        if (n <= 0) GTEST_SKIP() << "dbus-daemon is not available";
        address.assign(buf, static_cast<std::size_t>(n));
        while (!address.empty() && address.back() == '\n') address.pop_back();

        DBusError e;
        dbus_error_init(&e);
        service = dbus_connection_open_private(address.c_str(), &e);
        ASSERT_NE(service, nullptr) << e.message;
        ASSERT_TRUE(dbus_bus_register(service, &e)) << e.message;
        ASSERT_EQ(dbus_bus_request_name(service, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &e),
                  DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
        if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = a;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    void TearDown() override {
        if (service != nullptr) {
            dbus_connection_close(service);
            dbus_connection_unref(service);
        }
        if (daemon > 0) {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
        if (saved.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    }

    // The next Notify call the service receives, as its string arguments.
    std::vector<std::string> next_notify() {
        for (int i = 0; i < 500; ++i) {
            dbus_connection_read_write(service, 10);
            while (DBusMessage* m = dbus_connection_pop_message(service)) {
                std::vector<std::string> strings;
                if (dbus_message_is_method_call(m, "org.freedesktop.Notifications", "Notify")) {
                    DBusMessageIter it;
                    dbus_message_iter_init(m, &it);
                    do {
                        if (dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_STRING) {
                            const char* s = nullptr;
                            dbus_message_iter_get_basic(&it, &s);
                            strings.emplace_back(s);
                        }
                    } while (dbus_message_iter_next(&it));
                }
                dbus_message_unref(m);
                if (!strings.empty()) return strings;
            }
        }
        return {};
    }
};

TEST_F(PrivateBus, NotificationReachesTheService) {
    notify::show_notification("Quillomare", "Quillomare is already running \xE2\x80\x94 look for it in the menu bar or tray.");
    auto args = next_notify();
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0], "Quillomare");  // application
    EXPECT_EQ(args[2], "Quillomare");  // title
    EXPECT_EQ(args[3], "Quillomare is already running \xE2\x80\x94 look for it in the menu bar or tray.");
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

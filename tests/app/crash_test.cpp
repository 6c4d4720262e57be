#include "app/crash.h"
#include "platform/thread_name.h"
#include "support/child.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crash = quillomare::app::crash;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path root;
    TempDir() {
        char tmpl[] = "/tmp/qm-appcrash-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(root); }
};

using quillomare::testing::lines_of;
using quillomare::testing::slurp;

std::size_t records_in(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("---- crash\n", at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(PanicRecord, Layout) {
    crash::PanicInfo info{"index out of range", crash::Location{"src/app/core/x.cpp", 12, 7}};
    std::string text = crash::panic_record(info, 1700000000, "0.1.0 (b155)", "quillomare-clipboard", "+0x10 -0x20",
                                           "   0: frame one\n   1: frame two\n");
    EXPECT_EQ(text,
              "---- crash\n"
              "time:      1700000000 (unix seconds)\n"
              "version:   0.1.0 (b155)\n"
              "thread:    quillomare-clipboard\n"
              "location:  src/app/core/x.cpp:12:7\n"
              "message:   index out of range\n"
              "backtrace:\n"
              "frames (from quillomare_stack_anchor): +0x10 -0x20\n"
              "   0: frame one\n"
              "   1: frame two\n"
              "\n");
}

TEST(PanicRecord, MissingPayloadAndLocation) {
    crash::PanicInfo info;
    EXPECT_EQ(crash::message_text(info), "<non-string panic payload>");
    EXPECT_EQ(crash::location_text(info), "unknown");
    auto lines = lines_of(crash::panic_record(info, 0, "v", "unnamed", "", "x"));
    EXPECT_EQ(lines[4], "location:  unknown");
    EXPECT_EQ(lines[5], "message:   <non-string panic payload>");
    EXPECT_EQ(lines.back(), "");
}

// The hook sets the process-wide "crash recorded" flag, so it runs in a child here.
TEST(PanicHook, AppendsARecordPerPanicWritesTheMarkerAndCallsThePrevious) {
    TempDir d;
    auto log = d.root / "logs" / "crashes.log";
    auto marker = d.root / "logs" / "last-crash.txt";
    pid_t pid = ::fork();
    if (pid == 0) {
        int calls = 0;
        crash::PanicHook previous = [&](const crash::PanicInfo& info) {
            if (info.message == "first") ++calls;
        };
        crash::panic_hook(crash::PanicInfo{"first", crash::Location{"src/a.cpp", 1, 2}}, log, marker,
                          "0.1.0 (b155)", previous);
        std::string after_first = slurp(marker);
        crash::panic_hook(crash::PanicInfo{"second", std::nullopt}, log, marker, "0.1.0 (b155)", nullptr);
        bool marker_ok = after_first == "0.1.0 (b155) \xE2\x80\x94 first at src/a.cpp:1:2\n";
        ::_exit(calls == 1 && marker_ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "previous hook not called once, or the first marker was wrong";

    std::string text = slurp(log);
    EXPECT_EQ(records_in(text), 2u);
    EXPECT_TRUE(text.ends_with("\n\n"));
    EXPECT_EQ(slurp(marker), "0.1.0 (b155) \xE2\x80\x94 second at unknown\n");
    auto lines = lines_of(text);
    EXPECT_EQ(lines[3], "thread:    main");
    EXPECT_TRUE(lines[7].starts_with("frames (from quillomare_stack_anchor): +0x") ||
                lines[7].starts_with("frames (from quillomare_stack_anchor): -0x"))
        << lines[7];
}

TEST(PanicHook, ThreadNames) {
    std::string named, unnamed;
    std::thread a([&] {
        pthread_setname_np(pthread_self(), "quillomare-test");
        named = crash::current_thread_name();
    });
    a.join();
    std::thread b([&] { unnamed = crash::current_thread_name(); });
    b.join();
    EXPECT_EQ(named, "quillomare-test");
    EXPECT_EQ(unnamed, "unnamed");
    EXPECT_EQ(crash::current_thread_name(), "main");
}

// Names past the kernel's 15 bytes: the kernel gets the short form, a record the full one.
TEST(PanicHook, LongThreadNamesAreRecordedInFull) {
    struct Case {
        std::string full, kernel;
    } cases[] = {
        {"quillomare-dragsource", "qm-dragsource"},
        {"quillomare-clippromise-fetch", "qm-clippromise-"},
        {"quillomare-core", "quillomare-core"},  // fits as it is
        {"extend-capture-thread-x", "extend-capture-"},
    };
    for (const auto& c : cases) {
        std::string recorded;
        char kernel[32] = {};
        std::thread t([&] {
            quillomare::platform::thread_name::set(c.full);
            recorded = crash::current_thread_name();
            pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        });
        t.join();
        EXPECT_EQ(recorded, c.full);
        EXPECT_EQ(std::string(kernel), c.kernel) << c.full;
    }
}

TEST(PanicHook, ClearLastCrashIgnoresAMissingMarker) {
    TempDir d;
    ::setenv("QUILLOMARE_CONFIG_DIR", d.root.c_str(), 1);
    crash::clear_last_crash();
    fs::create_directories(crash::logs_dir());
    std::ofstream(crash::last_crash_path()) << "x\n";
    crash::clear_last_crash();
    EXPECT_FALSE(fs::exists(crash::last_crash_path()));
    EXPECT_EQ(crash::crash_log_path(), d.root / "logs" / "crashes.log");
    ::unsetenv("QUILLOMARE_CONFIG_DIR");
}

// ---- real crashes in a child, through the installed capture ------------------------------

template <class F>
int in_child(const fs::path& config, F body) {
    return quillomare::testing::in_child([&] {
        ::setenv("QUILLOMARE_CONFIG_DIR", config.c_str(), 1);
        // Keep the default hook's text out of the test output.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        crash::install("0.1.0 (b155)");
        body();
    });
}

TEST(CrashCaptureInstalled, ForcedPanicGivesOnePanicRecord) {
    TempDir d;
    int status = in_child(d.root, [] { crash::forced_crash(false); });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = slurp(d.root / "logs" / "crashes.log");
    ASSERT_EQ(records_in(text), 1u) << text;
    auto lines = lines_of(text);
    EXPECT_EQ(lines[3], "thread:    main");
    EXPECT_TRUE(lines[4].starts_with("location:  src/app/crash.cpp:")) << lines[4];
    EXPECT_EQ(lines[5], "message:   crash test: forced by --crash-test");
    std::string location = lines[4].substr(11);
    EXPECT_EQ(slurp(d.root / "logs" / "last-crash.txt"),
              "0.1.0 (b155) \xE2\x80\x94 crash test: forced by --crash-test at " + location + "\n");
}

TEST(CrashCaptureInstalled, ForcedNativeGivesOneNativeRecord) {
    TempDir d;
    int status = in_child(d.root, [] { crash::forced_crash(true); });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string text = slurp(d.root / "logs" / "crashes.log");
    ASSERT_EQ(records_in(text), 1u) << text;
    auto lines = lines_of(text);
    EXPECT_EQ(lines[4], "location:  exception ACCESS_VIOLATION (0xc0000005)");
    EXPECT_EQ(lines[8], "(unhandled exception, reading address 0x0 - no symbolic backtrace)");
}

TEST(CrashCaptureInstalled, UncaughtExceptionsArePanics) {
    struct Case {
        const char* what;
        void (*body)();
        const char* message;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("settings were never loaded"); }, "settings were never loaded"},
        {"int", [] { throw 42; }, "<non-string panic payload>"},
    };
    for (const auto& c : cases) {
        TempDir d;
        int status = in_child(d.root, [&] {
            std::thread t([&] {
                pthread_setname_np(pthread_self(), "quillomare-job");
                c.body();
            });
            t.join();
        });
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        std::string text = slurp(d.root / "logs" / "crashes.log");
        ASSERT_EQ(records_in(text), 1u) << c.what << "\n" << text;
        auto lines = lines_of(text);
        EXPECT_EQ(lines[3], "thread:    quillomare-job");
        EXPECT_EQ(lines[4], "location:  unknown");
        EXPECT_EQ(lines[5], std::string("message:   ") + c.message);
    }
}

}  // namespace

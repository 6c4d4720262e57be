/*
 * Checks what a helper process leaves behind when it crashes. The text builders are compared
 * directly; the capture itself is tested by really crashing a child process, whose log and marker
 * files the parent reads once it has ended. A panic and a native fault take different routes: the
 * first leaves one log line, the second a longer record and a crash marker.
 */
#include "app/helper_crash.h"

#include "app/crash.h"
#include "app/temp_dir.h"
#include "support/child.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillomare::testing::helper_crash_test {
namespace {

namespace hc = app::helper_crash;
namespace uia = platform::uia;

TEST(HelperCrash, VersionAndPanicLine) {
    EXPECT_EQ(hc::version_text("service"), "0.1.0 (b155/service)");
    app::crash::PanicInfo info;
    info.message = "boom";
    // Only file and line reach the text: of 42 and 7, the 7 is not printed.
    info.location = app::crash::Location{"src/platform/uia/uia_server.cpp", 42, 7};
    EXPECT_EQ(hc::panic_line("helper", info, "+0x10 -0x20"),
              "helper: PANIC at src/platform/uia/uia_server.cpp:42: boom | frames (from quillomare_stack_anchor): +0x10 "
              "-0x20");
    EXPECT_EQ(hc::panic_line("install", {}, ""),
              "install: PANIC at unknown: <non-string panic payload> | frames (from quillomare_stack_anchor): ");
}

// A crash in a child process with the helper capture of one role installed.
template <class F>
int crash_in_child(const uia::HelperPlaces& places, const char* role, F body) {
    return in_child([&] {
        // Silences stderr before the capture is installed, so the child's crash output does not
        // mix with the test's own.
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        hc::install_helper_crash_capture(role, places);
        body();
    });
}

TEST(HelperCrash, APanicIsOneLineOfTheHelperLog) {
    TempDir dir;
    const uia::HelperPlaces places{dir / "helper", dir / "data"};
    std::filesystem::create_directories(places.data_dir);
    const int status = crash_in_child(places, "remove", [] { app::crash::panic("the service manager went away"); });
    // Death by a signal and a non-zero exit code both count as a crash; only a clean exit with 0
    // fails.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto lines = lines_of(slurp(places.log()));
    ASSERT_EQ(lines.size(), 1u) << slurp(places.log());
    EXPECT_NE(lines[0].find(" remove: PANIC at "), std::string::npos) << lines[0];
    // The place logged is the caller of `panic`, the lambda in this file, and not the crash code.
    EXPECT_NE(lines[0].find("helper_crash_test.cpp:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(": the service manager went away | frames (from quillomare_stack_anchor): +0x"),
              std::string::npos)
        << lines[0];
    // The marker belongs to native faults, as the next test shows; a panic must not write one.
    EXPECT_FALSE(std::filesystem::exists(places.crash_marker()));
}

TEST(HelperCrash, ANativeFaultIsRecordedWithTheRole) {
    TempDir dir;
    const uia::HelperPlaces places{dir / "helper", dir / "data"};
    std::filesystem::create_directories(places.data_dir);
    const int status = crash_in_child(places, "helper", [] { app::crash::forced_crash(true); });
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string log = slurp(places.log());
    EXPECT_NE(log.find("version:   0.1.0 (b155/helper)\n"), std::string::npos) << log;
    // The record uses the Windows name and code of the fault, although this child is a POSIX
    // process.
    EXPECT_NE(log.find("location:  exception ACCESS_VIOLATION (0xc0000005)"), std::string::npos) << log;
    EXPECT_TRUE(slurp(places.crash_marker()).starts_with("0.1.0 (b155/helper) \xE2\x80\x94 the process raised"));
}

}  // namespace
}  // namespace quillomare::testing::helper_crash_test

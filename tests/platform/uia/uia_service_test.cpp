#include "platform/uia/uia_install_service.h"

#include "platform/sim/uia.h"
#include "platform/uia/uia_rig.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quillomare::testing::uia_service_test {
namespace {

using namespace uia_rig;
using namespace std::chrono_literals;
namespace ui = platform::uia_install;
namespace sim = platform::sim;

struct ServiceRig {
    ServiceRig() : launcher(clock), log({dir.path() / "helper", dir.path() / "data"}, clock), loop(sessions, launcher, log, clock) {}

    // Rounds every 3 s for `span`, the first one now.
    void rounds_for(std::chrono::seconds span) {
        for (auto t = 0s; t < span; t += ui::round_every) {
            loop.round();
            clock.advance(ui::round_every);
        }
    }
    std::vector<std::chrono::seconds> launch_offsets() const {
        std::vector<std::chrono::seconds> out;
        for (const auto& l : launcher.launches())
            out.push_back(std::chrono::duration_cast<std::chrono::seconds>(l.at - start));
        return out;
    }

    TempDir dir;
    core::ManualClock clock;
    core::MonoTime start = clock.now();
    sim::SessionSource sessions;
    sim::HelperLauncher launcher;
    uia::HelperLog log;
    ui::ServiceLoop loop;
};

TEST(ServiceLoop, BackOffTable) {
    const std::pair<std::uint32_t, int> rows[] = {{1, 3}, {2, 6}, {3, 12}, {4, 24}, {5, 48}, {6, 60}, {7, 60}, {40, 60}};
    for (auto [failures, seconds] : rows) EXPECT_EQ(ui::backoff(failures).count(), seconds) << failures;
}

TEST(ServiceLoop, WaitsForSomebodyToSignInWithOneLinePerSession) {
    ServiceRig rig;
    rig.sessions.set_console(1);
    rig.rounds_for(15s);
    rig.sessions.set_console(std::nullopt);  // no console at all: nothing happens
    rig.rounds_for(6s);
    rig.sessions.set_console(2);
    rig.rounds_for(9s);
    EXPECT_EQ(log_texts(rig.log.places()), (std::vector<std::string>{
                                               "service: nobody signed in to session 1 — waiting",
                                               "service: nobody signed in to session 2 — waiting",
                                           }));
    rig.sessions.sign_in(2, "alice");
    rig.loop.round();
    ASSERT_EQ(rig.launcher.launches().size(), 1u);
    EXPECT_EQ(rig.launcher.launches()[0].session, 2u);
}

TEST(ServiceLoop, AHelperThatEndsAtOnceIsStartedAgainWithBackOff) {
    ServiceRig rig;
    rig.sessions.set_console(1);
    rig.sessions.sign_in(1, "alice");
    rig.launcher.set_lifetime(1ns);
    rig.rounds_for(237s);
    // Launched at 0; each end is seen a round (3 s) later and the next launch waits 3, 6, 12,
    // 24, 48, 60, 60 s from there.
    const std::vector<std::chrono::seconds> expected = {0s, 6s, 15s, 30s, 57s, 108s, 171s, 234s};
    EXPECT_EQ(rig.launch_offsets(), expected);
    EXPECT_EQ(rig.launcher.terminated().size(), expected.size() - 1);
}

TEST(ServiceLoop, AHelperThatLivedTenSecondsIsStartedAgainInTheSameRound) {
    ServiceRig rig;
    rig.sessions.set_console(1);
    rig.sessions.sign_in(1, "alice");
    rig.launcher.fail_next("no winlogon.exe in session 1");
    rig.rounds_for(3s);  // the failure: the next launch waits 3 s
    rig.launcher.set_lifetime(10s);
    rig.rounds_for(30s);
    EXPECT_EQ(count_of(log_texts(rig.log.places()), "service: launch failed: no winlogon.exe in session 1"), 1u);
    // 3: launched; 15: it lived 12 s, so it is replaced at once; 27 likewise.
    EXPECT_EQ(rig.launch_offsets(), (std::vector<std::chrono::seconds>{3s, 15s, 27s}));
}

TEST(ServiceLoop, AnotherUserAtTheConsoleReplacesTheHelperInTheSameRound) {
    ServiceRig rig;
    rig.sessions.set_console(1);
    rig.sessions.sign_in(1, "alice");
    rig.sessions.sign_in(2, "bob");
    rig.rounds_for(9s);
    ASSERT_EQ(rig.launcher.launches().size(), 1u);
    const auto first = rig.launcher.launches()[0].pid;
    rig.sessions.set_console(2);
    rig.loop.round();
    ASSERT_EQ(rig.launcher.launches().size(), 2u);
    EXPECT_EQ(rig.launcher.terminated(), std::vector<std::uint32_t>{first});
    EXPECT_EQ(rig.launcher.launches()[1].session, 2u);
    EXPECT_EQ(rig.loop.child_pid(), rig.launcher.launches()[1].pid);
}

TEST(ServiceLoop, StartAndStop) {
    ServiceRig rig;
    std::filesystem::create_directories(rig.log.places().data_dir);
    write_all(rig.log.places().stop_marker(), "");  // left by an earlier stop
    rig.sessions.set_console(1);
    rig.sessions.sign_in(1, "alice");
    ui::StopChannel stop;
    std::thread service([&] { ui::service_main(rig.loop, stop); });
    ASSERT_TRUE(wait_until([&] { return rig.launcher.launches().size() == 1; }));
    EXPECT_FALSE(std::filesystem::exists(rig.log.places().stop_marker()));
    stop.signal();
    service.join();
    EXPECT_TRUE(std::filesystem::exists(rig.log.places().stop_marker()));
    EXPECT_EQ(rig.launcher.terminated(), std::vector<std::uint32_t>{rig.launcher.launches()[0].pid});
    EXPECT_EQ(log_texts(rig.log.places()), (std::vector<std::string>{"=== uia-service starting ===", "service: running",
                                                                      "=== uia-service stopped ==="}));
}

TEST(UiaLaunch, PrintsWhereToWatchOrLogsTheFailure) {
    ServiceRig rig;
    rig.sessions.set_console(3);
    char buffer[256] = {};
    std::FILE* out = ::fmemopen(buffer, sizeof buffer, "w");
    ASSERT_TRUE(platform::uia::uia_launch(rig.sessions, rig.launcher, rig.log, out));
    std::fclose(out);
    EXPECT_EQ(std::string(buffer), fmt::format("uia-helper launched (pid {}) — watch {}\n",
                                               rig.launcher.launches()[0].pid, rig.log.places().log().string()));
    rig.launcher.fail_next("SeDebugPrivilege is not held — run --uia-launch from an ELEVATED (Run as administrator) PowerShell");
    auto failed = platform::uia::uia_launch(rig.sessions, rig.launcher, rig.log, stdout);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("SeDebugPrivilege is not held"));
    rig.sessions.set_console(std::nullopt);
    EXPECT_EQ(platform::uia::uia_launch(rig.sessions, rig.launcher, rig.log, stdout).error(), "no active console session");
    const auto lines = log_texts(rig.log.places());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "launcher: FAILED: " + failed.error());
    EXPECT_EQ(lines[1], "launcher: FAILED: no active console session");
}

TEST(HelperLog, LinesAndTheSetAsideAtFourMebibytes) {
    TempDir dir;
    core::ManualClock clock;
    clock.set_wall(core::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
    uia::HelperLog log({dir.path() / "helper", dir.path() / "data" / "deeper"}, clock);
    log.write("service: running");
    EXPECT_EQ(slurp(log.places().log()), "1700000000123 service: running\n");

    // One byte short of the limit: appended to.
    write_all(log.places().log(), std::string(uia::helper_log_limit - 1, 'x'));
    log.write("a");
    EXPECT_FALSE(std::filesystem::exists(log.places().old_log()));
    // Exactly at the limit: set aside before the next line, an older part replaced.
    write_all(log.places().old_log(), "older");
    write_all(log.places().log(), std::string(uia::helper_log_limit, 'x'));
    log.write("b");
    EXPECT_EQ(std::filesystem::file_size(log.places().old_log()), uia::helper_log_limit);
    EXPECT_EQ(slurp(log.places().log()), "1700000000123 b\n");
    // A time before 1970 is written as 0.
    clock.set_wall(core::WallTime(std::chrono::seconds(-5)));
    log.write("c");
    EXPECT_EQ(lines_of(slurp(log.places().log())).back(), "0 c");
}

}  // namespace
}  // namespace quillomare::testing::uia_service_test

// Keep-awake: the thread's body coalesces what queued up and calls the desktop only on a
// change; the screen saver service sees one inhibit per hold, its cookie given back, and
// a hold that ends with the process that took it.

#include "platform/power.h"

#include "core/log.h"
#include "support/child.h"
#include "support/desktop_bus.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillomare::platform::power::power_test {
namespace {

using quillomare::core::log::Capture;
using quillomare::core::log::Level;
using quillomare::testing::DesktopBus;
using Calls = std::vector<std::vector<std::string>>;

constexpr const char* target = "quillomare_platform::power";

struct Recording final : Inhibitor {
    std::shared_ptr<std::vector<KeepAwake>> applied = std::make_shared<std::vector<KeepAwake>>();
    bool apply(KeepAwake level) override {
        applied->push_back(level);
        return true;
    }
};

TEST(KeepAwakeWorker, CallsTheDesktopOnlyOnAChange) {
    struct Case {
        const char* name;
        std::vector<std::vector<KeepAwake>> bursts;  // each burst queued before one step
        std::vector<KeepAwake> calls;
        std::size_t info_lines;
    };
    using enum KeepAwake;
    const Case cases[] = {
        {"twice the same level: one call, one line", {{SystemAndDisplay}, {SystemAndDisplay}}, {SystemAndDisplay}, 1},
        {"2, 0, 2 queued while 2 holds: no call", {{SystemAndDisplay}, {SystemAndDisplay, Off, SystemAndDisplay}},
         {SystemAndDisplay}, 1},
        {"the last queued wins", {{System, Off, SystemAndDisplay}}, {SystemAndDisplay}, 1},
        {"System is carried out", {{System}}, {System}, 1},
        {"off after a hold, then back", {{SystemAndDisplay}, {Off}, {SystemAndDisplay}},
         {SystemAndDisplay, Off, SystemAndDisplay}, 3},
        {"a first Off changes nothing", {{Off}}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(Level::debug);
        auto rec = std::make_unique<Recording>();
        auto applied = rec->applied;
        Worker worker(std::move(rec));
        for (const auto& burst : c.bursts) {
            for (auto level : burst) worker.push(level);
            worker.step();
        }
        EXPECT_EQ(*applied, c.calls);
        EXPECT_EQ(cap.find(target, "keep-awake inhibitor changed").size(), c.info_lines);
        EXPECT_EQ(worker.applied(), c.bursts.back().back());
    }
}

TEST(KeepAwakeWorker, AHoldTheDesktopDroppedIsTakenAgain) {
    struct Forgetful final : Inhibitor {
        int calls = 0;
        bool gone = false;
        bool apply(KeepAwake) override {
            ++calls;
            gone = false;
            return true;
        }
        bool lost() override { return gone; }
    };
    auto owned = std::make_unique<Forgetful>();
    auto* inhibitor = owned.get();
    Worker worker(std::move(owned));
    worker.push(KeepAwake::SystemAndDisplay);
    worker.step();
    worker.push(KeepAwake::SystemAndDisplay);
    worker.step();
    EXPECT_EQ(inhibitor->calls, 1);
    inhibitor->gone = true;  // the session bus restarted
    worker.push(KeepAwake::SystemAndDisplay);
    worker.step();
    EXPECT_EQ(inhibitor->calls, 2);
}

// The core repeats its level every 3 s; only a change, or the same level once the last one
// that went through is 30 s old, wakes the thread (to see whether a hold was lost).
TEST(KeepAwakeRepeats, OnlyAChangeOrAnOccasionalRepeatWakesTheThread) {
    using enum KeepAwake;
    using namespace std::chrono_literals;
    struct Step {
        std::chrono::seconds at;
        KeepAwake level;
        bool wanted;
    };
    const Step steps[] = {
        {0s, SystemAndDisplay, true},   // the first level
        {3s, SystemAndDisplay, false},  // repeats
        {27s, SystemAndDisplay, false},
        {29s, Off, true},               // a change, and the 30 s start again from it
        {32s, SystemAndDisplay, true},  // and back
        {35s, SystemAndDisplay, false},
        {62s, SystemAndDisplay, true},  // 30 s after the last one that went through
        {65s, SystemAndDisplay, false},
    };
    Repeats repeats;
    const std::chrono::steady_clock::time_point t0{std::chrono::hours(1)};
    for (const auto& step : steps)
        EXPECT_EQ(repeats.wanted(step.level, t0 + step.at), step.wanted)
            << "at " << step.at.count() << " s, level " << static_cast<int>(step.level);
}

// The names of the calling process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    DIR* d = ::opendir("/proc/self/task");
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        out.push_back(name);
    }
    if (d) ::closedir(d);
    return out;
}

TEST(KeepAwake, AFirstOffStartsNoThreadAndTheFirstHoldStartsOne) {
    // Once per process: in a child of its own.
    const int status = quillomare::testing::in_child([] {
        auto has_thread = [] { return std::ranges::count(thread_names(), std::string("qm-power")) == 1; };
        set_keep_awake(KeepAwake::Off);
        if (has_thread()) ::_exit(1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        set_keep_awake(KeepAwake::SystemAndDisplay);
        for (int i = 0; i < 2000 && !has_thread(); ++i) ::usleep(10'000);
        if (!has_thread()) ::_exit(2);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

struct ScreenSaverBus : ::testing::Test {
    std::unique_ptr<DesktopBus> bus;
    void SetUp() override {
        bus = std::make_unique<DesktopBus>(QM_TEST_TOOLS_DIR);
        if (!bus->ready()) GTEST_SKIP() << "dbus-daemon is not available";
    }
};

TEST_F(ScreenSaverBus, OneInhibitPerHoldAndItsCookieGivenBack) {
    auto inhibitor = screensaver_inhibitor();
    EXPECT_TRUE(inhibitor->apply(KeepAwake::SystemAndDisplay));
    EXPECT_TRUE(inhibitor->apply(KeepAwake::System));  // the same hold: no call
    EXPECT_TRUE(inhibitor->apply(KeepAwake::Off));
    EXPECT_TRUE(inhibitor->apply(KeepAwake::System));
    ASSERT_TRUE(bus->wait_count(3));
    EXPECT_EQ(bus->calls(), (Calls{{"Inhibit", "Quillomare", "linked to another computer", "cookie=41"},
                                   {"UnInhibit", "41"},
                                   {"Inhibit", "Quillomare", "linked to another computer", "cookie=42"}}));
}

TEST_F(ScreenSaverBus, TheHoldEndsWithTheProcess) {
    const pid_t child = ::fork();
    if (child == 0) {
        Worker worker(screensaver_inhibitor());
        worker.push(KeepAwake::SystemAndDisplay);
        worker.step();
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(bus->wait_count(1));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(bus->wait_count(2));
    EXPECT_EQ(bus->calls(), (Calls{{"Inhibit", "Quillomare", "linked to another computer", "cookie=41"},
                                   {"Released", "41"}}));
}

TEST(KeepAwakeUnavailable, ADesktopWithoutTheServiceGetsOneLine) {
    DesktopBus bus(QM_TEST_TOOLS_DIR, {"org.freedesktop.Notifications"});
    if (!bus.ready()) GTEST_SKIP() << "dbus-daemon is not available";
    Capture cap(Level::debug);
    auto inhibitor = screensaver_inhibitor();
    EXPECT_TRUE(inhibitor->apply(KeepAwake::SystemAndDisplay));
    EXPECT_TRUE(inhibitor->apply(KeepAwake::Off));
    EXPECT_TRUE(inhibitor->apply(KeepAwake::SystemAndDisplay));
    std::size_t info = 0, warnings = 0;
    for (const auto& e : cap.find(target, "")) {
        if (e.level == Level::info && e.message.starts_with("keep-awake unavailable: ")) ++info;
        if (e.level >= Level::warn) ++warnings;
    }
    EXPECT_EQ(info, 1u);
    EXPECT_EQ(warnings, 0u);

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    cap.clear();
    auto without_bus = screensaver_inhibitor();
    EXPECT_TRUE(without_bus->apply(KeepAwake::SystemAndDisplay));
    EXPECT_TRUE(cap.contains(target, "keep-awake unavailable: no session bus"));
}

}  // namespace
}  // namespace quillomare::platform::power::power_test

#include "platform/single_instance.h"

#include "core/log.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace si = quillomare::platform::single_instance;
namespace fs = std::filesystem;
using State = si::InstanceLock::State;
using namespace std::chrono_literals;

namespace {

struct LockDir : ::testing::Test {
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/qm-lock-XXXXXX";
        root = ::mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(root); }

    std::string content() const {
        std::ifstream in(root / "instance.lock");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// A clock that moves only when `acquire` sleeps, with a hook run at each sleep.
struct FakeTime {
    std::chrono::steady_clock::time_point t{};
    int sleeps = 0;
    std::function<void(int)> on_sleep = [](int) {};
    si::Hooks hooks() {
        auto h = si::Hooks::real();
        h.now = [this] { return t; };
        h.sleep = [this](std::chrono::milliseconds d) {
            t += d;
            on_sleep(++sleeps);
        };
        return h;
    }
};

std::string own_pid_line() { return std::to_string(::getpid()) + "\n"; }

TEST_F(LockDir, HolderWritesItsPidOverAStaleOne) {
    {
        std::ofstream(root / "instance.lock") << "4000000000\nleft over\n";
    }
    auto lock = si::acquire(root, 0s);
    EXPECT_EQ(lock.state(), State::Held);
    EXPECT_EQ(content(), own_pid_line());
}

TEST_F(LockDir, MissingFoldersAreCreated) {
    auto lock = si::acquire(root / "a" / "b", 0s);
    EXPECT_EQ(lock.state(), State::Held);
    EXPECT_EQ(fs::status(root / "a").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LockDir, WaitOfZeroAgainstAHeldLockIsBusyAtOnce) {
    auto first = si::acquire(root, 0s);
    ASSERT_TRUE(first.is_held());
    FakeTime time;
    auto second = si::acquire(root, 0s, time.hooks());
    EXPECT_EQ(second.state(), State::Busy);
    EXPECT_EQ(time.sleeps, 0);
    EXPECT_EQ(content(), own_pid_line());
}

TEST_F(LockDir, WaitsTheWholeWaitInQuarterSeconds) {
    auto first = si::acquire(root, 0s);
    FakeTime time;
    auto second = si::acquire(root, 10s, time.hooks());
    EXPECT_EQ(second.state(), State::Busy);
    EXPECT_EQ(time.sleeps, 40);
    // The holder keeps its lock.
    EXPECT_EQ(si::acquire(root, 0s).state(), State::Busy);
}

TEST_F(LockDir, GetsTheLockAsSoonAsTheHolderLetsGo) {
    auto first = si::acquire(root, 0s);
    FakeTime time;
    time.on_sleep = [&](int n) {
        if (n == 3) first.release();
    };
    auto second = si::acquire(root, 10s, time.hooks());
    EXPECT_EQ(second.state(), State::Held);
    EXPECT_EQ(time.sleeps, 3);
}

TEST_F(LockDir, AWaitThatGivesUpEndsBusyAtOnce) {
    auto first = si::acquire(root, 0s);
    FakeTime time;
    auto hooks = time.hooks();
    hooks.give_up = [&] { return time.sleeps == 2; };
    auto second = si::acquire(root, 10s, hooks);
    EXPECT_EQ(second.state(), State::Busy);
    EXPECT_EQ(time.sleeps, 2);
    EXPECT_EQ(content(), own_pid_line());
}

TEST_F(LockDir, AnotherProcessHoldsUntilItEnds) {
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    pid_t child = ::fork();
    if (child == 0) {
        auto lock = si::acquire(root, 0s);
        char c = lock.is_held() ? 'h' : 'x';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(finish[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    EXPECT_EQ(content(), std::to_string(child) + "\n");
    EXPECT_EQ(si::acquire(root, 0s).state(), State::Busy);

    (void)!::write(finish[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto mine = si::acquire(root, 0s);
    EXPECT_EQ(mine.state(), State::Held);
    EXPECT_EQ(content(), own_pid_line());
    for (int fd : {ready[0], ready[1], finish[0], finish[1]}) ::close(fd);
}

TEST_F(LockDir, OtherFoldersDoNotSeeEachOther) {
    auto a = si::acquire(root / "a", 0s);
    auto b = si::acquire(root / "b", 0s);
    EXPECT_TRUE(a.is_held());
    EXPECT_TRUE(b.is_held());
}

TEST_F(LockDir, UnopenableLockFileRunsUnguarded) {
    quillomare::core::log::Capture capture;
    fs::create_directories(root / "instance.lock");  // a folder cannot be opened for writing
    auto lock = si::acquire(root, 10s);
    EXPECT_EQ(lock.state(), State::Unguarded);
    auto found = capture.find("quillomare_platform::single_instance", "instance lock unavailable (");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].level, spdlog::level::warn);
    EXPECT_TRUE(found[0].message.ends_with(") — running unguarded")) << found[0].message;
}

TEST_F(LockDir, LockingErrorIsUnguardedNotHeld) {
    quillomare::core::log::Capture capture;
    FakeTime time;
    auto hooks = time.hooks();
    hooks.try_lock = [](int) { return ENOLCK; };
    auto lock = si::acquire(root, 10s, hooks);
    EXPECT_EQ(lock.state(), State::Unguarded);
    EXPECT_EQ(time.sleeps, 0);
    EXPECT_TRUE(capture.contains("quillomare_platform::single_instance", "instance lock failed ("));
    EXPECT_TRUE(capture.contains("quillomare_platform::single_instance", ") — running unguarded"));
    // Nothing is left holding the file.
    EXPECT_TRUE(si::acquire(root, 0s).is_held());
}

}  // namespace

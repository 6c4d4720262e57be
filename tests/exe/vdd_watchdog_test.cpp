// The display watchdog as real processes of the executable over the simulated driver: a host
// killed with SIGKILL has its display detached, a normal stop kills the watchdog first, a
// watched pid that is gone detaches at once; and the pid file the host reads is never
// turned into a signal to a process group or to a process that is not its watchdog.

#include "platform/linux/video/watchdog.h"

#include "app/temp_dir.h"
#include "core/child_process.h"
#include "core/log.h"
#include "platform/linux/video/host.h"
#include "platform/linux/video/xrandr_driver.h"
#include "platform/sim/vdd.h"
#include "support/xdummy.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace quillomare::testing::vdd_watchdog_test {

namespace wd = quillomare::platform::linux::video::watchdog;
namespace sim = quillomare::platform::sim;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

const stdfs::path exe = QM_EXE_PATH;
constexpr std::string_view wd_target = "quillomare_platform::video::vdd::watchdog";

// Signal 0 delivers nothing; the kernel only checks that the pid exists and that we may signal it.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits until the process (not ours to reap) has ended.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
    // waitpid works only on our own children, so a pidfd stands in for it: it becomes readable
    // when the process ends.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // A pid that names no process any more cannot be opened, which counts as having ended already.
    if (fd < 0) return true;
    pollfd p{fd, POLLIN, 0};
    // poll returns 1 when the process has ended and 0 when the limit runs out first.
    const bool done = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    ::close(fd);
    return done;
}

// A simulated driver with its display attached, selected for every child through the
// environment; the pid files go into a private folder of the test's.
struct Watchdog : ::testing::Test {
    TempDir dir;
    // The folders below are built from dir, so dir has to be declared before them: members are
    // initialised in the order of declaration.
    stdfs::path sim_dir = dir.path() / "vdd";
    stdfs::path pid_folder = dir.path() / "run";

    void SetUp() override {
        stdfs::create_directories(sim_dir);
        stdfs::create_directories(pid_folder);
        // Only the owner may enter the folder, like the cache folder that pid_file_folder makes
        // (see the last check of modes in WatchdogPidFolder).
        stdfs::permissions(pid_folder, stdfs::perms::owner_all);
        // The display has to start out attached, otherwise a later "detached" would prove nothing.
        // The state is saved before the variable is set, so a child that sees the variable finds a
        // complete state.
        auto s = sim::VddState::installed();
        s.displays.front().attached = true;
        s.displays.front().current = {1920, 1080, 60, 1920, 0};
        ASSERT_TRUE(sim::save_vdd_state(sim_dir, s));
        ::setenv("QUILLOMARE_VDD_SIM", sim_dir.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUILLOMARE_VDD_SIM"); }

    // Loads the state afresh on each call, because the change is made by another process and
    // reaches this one only through the folder.
    bool attached() { return sim::load_vdd_state(sim_dir)->displays.front().attached; }
    bool detached_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!attached()) return true;
            std::this_thread::sleep_for(10ms);
        }
        // One last look after the deadline, so a detach during the final sleep still counts.
        return !attached();
    }
    // Runs the executable to its end and returns its exit status, or -1 if it could not be run.
    // Its error text is copied only on request.
    int run_exe(std::vector<std::string> args, std::string* err = nullptr) {
        core::child_process::Command c;
        c.argv = {exe.string()};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.capture = true;
        c.deadline = 60s;
        auto r = core::child_process::run(c);
        if (!r) return -1;
        if (err != nullptr) *err = r->err;
        return r->status;
    }
};

TEST_F(Watchdog, AHostKilledWithSigkillHasItsDisplayDetached) {
    // The pipe carries the watchdog's pid from the forked host to the test, and its arrival also
    // tells that arming is over.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        // The host: arms its watchdog, says which one, and waits to be killed.
        ::close(ready[0]);
        auto handle = wd::arm({exe, pid_folder});
        // 0 stands for "not armed", so the parent gets an answer in either case and does not wait
        // for one that never comes.
        const std::uint32_t pid = handle ? handle->pid() : 0;
        (void)!::write(ready[1], &pid, sizeof pid);
        while (true) ::pause();
    }
    ::close(ready[1]);
    std::uint32_t watchdog = 0;
    // The parent has closed its own write end by now, so a host that dies early gives end of file
    // and a short read here instead of a hang.
    ASSERT_EQ(::read(ready[0], &watchdog, sizeof watchdog), static_cast<ssize_t>(sizeof watchdog));
    ::close(ready[0]);
    ASSERT_NE(watchdog, 0u) << "not armed";
    EXPECT_TRUE(alive(static_cast<pid_t>(watchdog)));
    EXPECT_TRUE(attached());
    // The pid file is named after the host's pid, not the watchdog's, and is needed only while
    // arming: it is gone by the time the host has reported.
    EXPECT_FALSE(stdfs::exists(wd::pid_file_path(pid_folder, static_cast<std::uint32_t>(host))));

    const auto killed_at = std::chrono::steady_clock::now();
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    ASSERT_TRUE(detached_within(20s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    RecordProperty("detached_after_ms", static_cast<int>(took.count()));
    std::printf("the watchdog detached %lld ms after the kill\n", static_cast<long long>(took.count()));
    // Its work done, the watchdog has to exit by itself; nothing here signals it.
    EXPECT_TRUE(ended_within(static_cast<pid_t>(watchdog), 20s));
}

TEST_F(Watchdog, ANormalStopEndsTheWatchdogBeforeItDetachesAnything) {
    // The capture has to exist before arm is called, as the line it looks for is logged during
    // that call.
    core::log::Capture log;
    auto handle = wd::arm({exe, pid_folder});
    ASSERT_TRUE(handle);
    EXPECT_TRUE(log.contains(wd_target, "vdd crash watchdog armed (detached) watchdog_pid=" + std::to_string(handle->pid())));
    const auto pid = static_cast<pid_t>(handle->pid());
    EXPECT_TRUE(alive(pid));
    handle->end();
    EXPECT_TRUE(ended_within(pid, 20s));
    // Looked at only after the watchdog has ended, when it can no longer detach anything: a
    // display still attached now was left alone for good.
    EXPECT_TRUE(attached());
    EXPECT_FALSE(stdfs::exists(wd::pid_file_path(pid_folder, static_cast<std::uint32_t>(::getpid()))));
}

TEST_F(Watchdog, AWatchedPidThatIsGoneOrNoProcessDetachesAtOnce) {
    // A child that exits at once and is reaped leaves a pid that names no process, a more honest
    // "gone" than an invented number.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    for (const std::string& pid : {std::to_string(gone), std::string("0")}) {
        SCOPED_TRACE(pid);
        // The first pass leaves the display detached, so each pass attaches it again before the
        // run.
        auto s = *sim::load_vdd_state(sim_dir);
        s.displays.front().attached = true;
        ASSERT_TRUE(sim::save_vdd_state(sim_dir, s));
        EXPECT_EQ(run_exe({"--vdd-watchdog", pid}), 0);
        // No waiting here: this verb does its work in the process that run_exe waits for, so the
        // detach must be done by the time it returns.
        EXPECT_FALSE(attached());
    }
}

TEST_F(Watchdog, TheVerbsRefuseMissingArgumentsWithTheirUsage) {
    std::string err;
    // The launch verb takes two arguments and gets only the pid; below, "12a" has the right count
    // but is no number. Both must exit with a failure and print their own usage.
    EXPECT_NE(run_exe({"--vdd-watchdog-launch", "1234"}, &err), 0);
    EXPECT_NE(err.find("usage: --vdd-watchdog-launch <pid> <pidfile>"), std::string::npos) << err;
    EXPECT_NE(run_exe({"--vdd-watchdog", "12a"}, &err), 0);
    EXPECT_NE(err.find("usage: --vdd-watchdog <pid>"), std::string::npos) << err;
}

TEST_F(Watchdog, ALauncherThatFailsLeavesItUnarmedAndThePidFileGone) {
    // A stand-in for the executable that hands the launcher only one of its two arguments.
    const stdfs::path half = dir.path() / "half-launcher";
    // arm passes the verb, the pid and the pid file; the script forwards the first two, so the
    // executable stops with its usage error. exec makes that exit status the script's own.
    std::ofstream(half) << "#!/bin/sh\nexec '" << exe.string() << "' \"$1\" \"$2\"\n";
    stdfs::permissions(half, stdfs::perms::owner_all);
    struct Case {
        stdfs::path program;
        std::string line;
    } cases[] = {
        {half, "vdd watchdog launcher failed — a crash would linger the display until next start code="},
        {dir.path() / "no-such-program", "vdd watchdog failed to spawn — a crash would linger the display until next start"},
    };
    // One program starts and fails, the other never starts. The reasons logged differ, but both
    // end in the same "NOT armed" line, an empty handle and no pid file. The first expected line
    // stops at "code=", leaving the number open.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string());
        core::log::Capture log;
        EXPECT_FALSE(wd::arm({c.program, pid_folder}));
        EXPECT_TRUE(log.contains(wd_target, c.line));
        EXPECT_TRUE(log.contains(wd_target, "vdd crash watchdog is NOT armed — extend continues regardless"));
        EXPECT_FALSE(stdfs::exists(wd::pid_file_path(pid_folder, static_cast<std::uint32_t>(::getpid()))));
    }
}

TEST(WatchdogPidFile, TheTextIsAnUnsignedDecimalWithBlanksAround) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    } cases[] = {
        {" 1234\n", 1234u}, {"+77", 77u},      {"12a", std::nullopt}, {"", std::nullopt},
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-5", std::nullopt}, {"1 2", std::nullopt},
    };
    // Parsing checks only the form and the 32-bit range: 4294967295 still fits and is returned,
    // 4294967296 is one too many and gives nothing. Whether a number may be signalled is decided
    // separately by acceptable_pid below.
    for (const auto& c : cases) EXPECT_EQ(wd::parse_pid_text(c.text), c.pid) << c.text;
    // The accepted range runs from 2 to the system's maximum, both included; pid 1 is init.
    const std::uint32_t max = wd::system_pid_max();
    EXPECT_FALSE(wd::acceptable_pid(0, max));  // kill(0) would signal our own process group
    EXPECT_FALSE(wd::acceptable_pid(1, max));
    EXPECT_TRUE(wd::acceptable_pid(2, max));
    EXPECT_TRUE(wd::acceptable_pid(max, max));
    EXPECT_FALSE(wd::acceptable_pid(max + 1, max));
    EXPECT_FALSE(wd::acceptable_pid(4294967295u, max));  // -1 as a pid_t: every process
}

// What the host reads from a pid file never reaches a process that is not its watchdog.
TEST_F(Watchdog, APlantedOrWrongPidFileArmsNothingAndSignalsNobody) {
    // A live process of the same user that is no watchdog, so its pid passes the range check and
    // has to be refused for what it is.
    const pid_t bystander = ::fork();
    if (bystander == 0) {
        while (true) ::pause();
    }
    const stdfs::path file = pid_folder / "quillomare-vdd-watchdog-1.pid";
    const stdfs::path real = dir.path() / "real.pid";
    // The link's target holds a well-formed pid, yet the expected error is the one for opening:
    // the link is refused before its text is looked at.
    std::ofstream(real) << bystander;
    // Each case gets past the checks of those before it or fails at a different one: opening, file
    // type, length, pid range, and last the identity of the process. A fifo without a writer would
    // block a plain open for reading, so the call also has to return at all.
    struct Case {
        const char* name;
        std::function<void()> plant;
        std::string error;
    } cases[] = {
        {"missing", [] {}, "cannot open the pid file"},
        {"a link to a pid file", [&] { stdfs::create_symlink(real, file); }, "cannot open the pid file"},
        {"a fifo", [&] { ::mkfifo(file.c_str(), 0600); }, "the pid file is no regular file"},
        {"pid 0", [&] { std::ofstream(file) << "0"; }, "pid 0 is no process to signal"},
        {"pid 4294967295", [&] { std::ofstream(file) << "4294967295"; }, "pid 4294967295 is no process to signal"},
        {"an unrelated process", [&] { std::ofstream(file) << bystander; }, "not our watchdog"},
        {"this process", [&] { std::ofstream(file) << ::getpid(); }, "not our watchdog"},
        {"a long text", [&] { std::ofstream(file) << std::string(100, '7'); }, "the pid file is too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target, and is no error when nothing is there, as on
        // the first pass.
        stdfs::remove(file);
        c.plant();
        auto opened = wd::read_pid_file(file, exe, static_cast<std::uint32_t>(::getpid()));
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
        EXPECT_TRUE(alive(bystander));
    }
    // The launcher does not write through whatever sits at its pid file.
    const stdfs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "keep";
    stdfs::remove(file);
    // The launcher is told to write to a path that is already taken by a link. "File exists" is
    // the error of an exclusive create, which does not follow a link even in the last part of the
    // path.
    stdfs::create_symlink(victim, file);
    std::string err;
    EXPECT_NE(run_exe({"--vdd-watchdog-launch", std::to_string(bystander), file.string()}, &err), 0);
    EXPECT_NE(err.find("cannot write the watchdog pid file: File exists"), std::string::npos) << err;
    std::ifstream in(victim);
    std::string kept;
    in >> kept;
    // Writing through the link would have replaced this text with a pid.
    EXPECT_EQ(kept, "keep");
    // The watchdog it started watches the bystander: ending that one detaches.
    ::kill(bystander, SIGKILL);
    ::waitpid(bystander, nullptr, 0);
    EXPECT_TRUE(detached_within(20s));
}

TEST(WatchdogPidFolder, TheRuntimeFolderOnlyWhenItIsOursAndClosedElseTheCache) {
    TempDir dir;
    const stdfs::path open_runtime = dir.path() / "runtime";
    stdfs::create_directories(open_runtime);
    // Open to everybody, so the runtime folder is passed over and the cache is used until the mode
    // is narrowed below.
    stdfs::permissions(open_runtime, stdfs::perms::all);
    const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* old_cache = std::getenv("XDG_CACHE_HOME");
    // Copied because setenv may invalidate what getenv returned. The old pointers serve afterwards
    // only to tell an unset variable from an empty one.
    const std::string saved_runtime = old_runtime ? old_runtime : "", saved_cache = old_cache ? old_cache : "";
    ::setenv("XDG_RUNTIME_DIR", open_runtime.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
    auto folder = wd::pid_file_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path() / "cache" / "Quillomare");
    // The fallback folder did not exist before, so this also checks the mode it was created with:
    // 0700.
    EXPECT_EQ(stdfs::status(*folder).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
    stdfs::permissions(open_runtime, stdfs::perms::owner_all);
    // With the mode at 0700 the same folder is accepted, and used directly, without a subfolder.
    EXPECT_EQ(wd::pid_file_folder(), open_runtime);
    if (old_runtime) ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    if (old_cache) ::setenv("XDG_CACHE_HOME", saved_cache.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
}

// The same against a real X server: the output the killed host attached goes away.
TEST(XdummyWatchdog, AHostKilledWithSigkillHasItsOutputDetached) {
    std::string why;
    auto x = Xdummy::start(&why);
    if (!x) GTEST_SKIP() << why;
    TempDir dir;
    const char* old_display = std::getenv("DISPLAY");
    const std::string saved_display = old_display ? old_display : "";
    ::setenv("DISPLAY", x->display().c_str(), 1);
    ::unsetenv("QUILLOMARE_VDD_SIM");
    // Once enabled, the dummy output says "connected"; an enabled one has its geometry on its line.
    auto output_on = [&] {
        const auto shown = x->run("xrandr").second;
        // The leading newline ties the match to the start of a line. The position found is that
        // newline, so the text begins one further on and runs up to the next newline.
        const auto line = shown.find("\nDUMMY1 ");
        if (line == std::string::npos) return false;
        const auto text = shown.substr(line + 1, shown.find('\n', line + 1) - line - 1);
        // Size and place in one: 1920x1080 with its left edge at x = 1920, just right of a 1920
        // wide first screen.
        return text.find("1920x1080+1920+0") != std::string::npos;
    };

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t host = ::fork();
    if (host == 0) {
        ::close(ready[0]);
        std::uint32_t pid = 0;
        // The pid stays 0 if opening the driver, attaching or arming fails, and the parent's check
        // for 0 catches all three.
        if (auto driver = platform::linux::video::xrandr_driver::XrandrDriver::open(x->display())) {
            // The callback returns at once instead of sleeping.
            platform::video::vdd::Waits waits{nullptr, [](std::chrono::milliseconds) {}};
            if (platform::video::vdd::attach(**driver, "DUMMY1", 1920, 1080, 30000, 1, waits))
                if (auto handle = wd::arm({exe, dir.path()})) pid = handle->pid();
        }
        (void)!::write(ready[1], &pid, sizeof pid);
        while (true) ::pause();
    }
    ::close(ready[1]);
    std::uint32_t watchdog = 0;
    ASSERT_EQ(::read(ready[0], &watchdog, sizeof watchdog), static_cast<ssize_t>(sizeof watchdog));
    ::close(ready[0]);
    ASSERT_NE(watchdog, 0u);
    EXPECT_TRUE(output_on()) << x->run("xrandr").second;

    const auto killed_at = std::chrono::steady_clock::now();
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    const auto deadline = killed_at + 20s;
    while (output_on() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(output_on());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    RecordProperty("detached_after_ms", static_cast<int>(took.count()));
    std::printf("the watchdog detached the output %lld ms after the kill\n", static_cast<long long>(took.count()));
    // While the output was on, the screen had to reach x = 1920 + 1920 = 3840. Its size must be
    // back to the first screen's, not just the output off.
    const auto after = x->run("xrandr").second;
    EXPECT_NE(after.find("current 1920 x 1080"), std::string::npos) << after;
    EXPECT_TRUE(ended_within(static_cast<pid_t>(watchdog), 20s));
    if (old_display) ::setenv("DISPLAY", saved_display.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

// The video host arms the watchdog of the executable when it attaches: killed with SIGKILL
// while it streams, its output goes away.
TEST(XdummyWatchdog, AVideoHostKilledWhileItStreamsHasItsOutputDetached) {
    std::string why;
    auto x = Xdummy::start(&why);
    if (!x) GTEST_SKIP() << why;
    TempDir dir;
    const std::string display = x->display();
    auto output = [&] {
        const auto shown = x->run("xrandr").second;
        const auto line = shown.find("\nDUMMY1 ");
        if (line == std::string::npos) return std::string();
        return shown.substr(line + 1, shown.find('\n', line + 1) - line - 1);
    };

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The environment is changed in the forked child only, so this test has nothing to restore.
    const pid_t host = ::fork();
    if (host == 0) {
        ::close(ready[0]);
        // The watchdog finds the output through the DISPLAY it inherits.
        ::setenv("DISPLAY", display.c_str(), 1);
        ::unsetenv("QUILLOMARE_VDD_SIM");
        platform::linux::video::host::HostOptions options;
        // The forked host is the test program, so it has to be told which executable to start as
        // the watchdog.
        options.arm = {exe, dir.path()};
        auto video = platform::linux::video::host::make_video_host(core::process_environment(), options);
        platform::video::StreamSpec spec;
        // The rate is in thousandths of a hertz: 30'000 is 30 frames per second.
        spec.width_px = 1280, spec.height_px = 720, spec.fps_mhz = 30'000, spec.bitrate_bps = 4'000'000, spec.edge = 1;
        const char started = video->start(spec, [](platform::video::HostEvent) {}) ? 1 : 0;
        (void)!::write(ready[1], &started, 1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char started = 0;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(started, 1);
    EXPECT_NE(output().find("1280x720+1920+0"), std::string::npos) << output();

    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Looks for the position alone: the DUMMY1 line may well remain, but an output that is off
    // shows no geometry on it.
    while (output().find("+1920+0") != std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(output().find("+1920+0"), std::string::npos) << output();
    const auto after = x->run("xrandr").second;
    EXPECT_NE(after.find("current 1920 x 1080"), std::string::npos) << after;
}

}  // namespace quillomare::testing::vdd_watchdog_test

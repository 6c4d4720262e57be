#include "core/child_process.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::core::child_process_test {
namespace {

namespace cp = quillomare::core::child_process;
using namespace std::chrono_literals;

cp::Command captured(std::vector<std::string> argv) {
    cp::Command c;
    c.argv = std::move(argv);
    c.capture = true;
    c.deadline = 60s;  // a hung child fails the test instead of hanging it
    return c;
}

TEST(ChildProcess, RunsAnArgumentVectorAndCollectsBothStreams) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"status and both streams", {"sh", "-c", "printf out; printf err >&2; exit 3"}, 3, "out", "err"},
        // No shell between us and the child: each argument arrives whole and unread.
        {"arguments stay whole", {"printf", "[%s]", "a b", "$(id)`x`;|&", ""}, 0, "[a b][$(id)`x`;|&][]", ""},
        {"a signal ends it", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = cp::run(captured(c.argv));
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(done->status, c.status);
        EXPECT_EQ(done->out, c.out);
        EXPECT_EQ(done->err, c.err);
    }
}

TEST(ChildProcess, FeedsInputLargerThanAPipeWhileReadingOutput) {
    std::string input(3 << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 23);
    auto c = captured({"cat"});
    c.input = input;
    c.out_limit = input.size();
    auto done = cp::run(c);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->status, 0);
    EXPECT_TRUE(done->out == input);
}

TEST(ChildProcess, FailuresSayWhatWentWrong) {
    struct Case {
        const char* what;
        cp::Command command;
        cp::Failure kind;
        std::string text;
    };
    auto too_much = captured({"head", "-c", "2097152", "/dev/zero"});
    auto slow = captured({"sleep", "30"});
    slow.deadline = 100ms;
    // SIGPIPE is at its default here: a child that never reads must not end the test.
    auto deaf = captured({"true"});
    deaf.input = std::string(1 << 20, 'x');
    Case cases[] = {
        {"no such program", captured({"qm-no-such-program"}), cp::Failure::Start, "No such file or directory"},
        {"nothing to start", captured({}), cp::Failure::Start, "no program to start"},
        {"output over the cap", too_much, cp::Failure::OutputTooLarge, "more than 1048576 bytes of output"},
        {"past the deadline", slow, cp::Failure::Deadline, "still running after 100 ms"},
        {"input nobody reads", deaf, cp::Failure::Input, "Broken pipe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = cp::run(c.command);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, c.kind);
        EXPECT_EQ(done.error().text, c.text);
    }
}

TEST(ChildProcess, StandardErrorIsCutAtItsCapAndDrained) {
    auto c = captured({"sh", "-c", "head -c 300000 /dev/zero >&2; echo done"});
    c.err_limit = 1000;
    auto done = cp::run(c);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->err.size(), 1000u);
    EXPECT_EQ(done->out, "done\n");
}

TEST(ChildProcess, EnvironmentIsInheritedWithTheCommandsEntriesOnTop) {
    ::setenv("QM_CHILD_TEST_KEPT", "kept", 1);
    ::setenv("QM_CHILD_TEST_SET", "old", 1);
    auto c = captured({"sh", "-c", "echo $QM_CHILD_TEST_KEPT $QM_CHILD_TEST_SET $QM_CHILD_TEST_NEW; env | grep -c QM_CHILD_TEST_SET="});
    c.env = {"QM_CHILD_TEST_SET=new", "QM_CHILD_TEST_NEW=x y"};
    auto done = cp::run(c);
    ::unsetenv("QM_CHILD_TEST_KEPT");
    ::unsetenv("QM_CHILD_TEST_SET");
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->out, "kept new x y\n1\n");
}

// What asio does: a listening socket and a pipe without close-on-exec.
struct InheritableHandles {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int pipe_fds[2] = {-1, -1};
    InheritableHandles() {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        EXPECT_EQ(::pipe(pipe_fds), 0);
    }
    ~InheritableHandles() {
        ::close(listener);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
};

std::vector<std::string> fd_targets(pid_t pid) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        out.push_back(e.path().filename().string() + " -> " + std::filesystem::read_symlink(e.path(), ec).string());
    }
    return out;
}

TEST(ChildProcess, ChildrenHoldNoDescriptorAboveTheStandardThree) {
    InheritableHandles handles;
    auto c = captured({"sh", "-c", "ls /proc/$$/fd"});
    auto done = cp::run(c);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(done->out, "0\n1\n2\n");  // the shell's own; ls opens its directory in a child

    cp::Command sleeper;
    sleeper.argv = {"sleep", "30"};
    auto pid = cp::start_detached(sleeper);
    ASSERT_TRUE(pid) << pid.error().text;
    std::vector<std::string> fds;
    for (int i = 0; i < 500 && fds.size() != 3; ++i) {  // until sleep has replaced the spawner
        fds = fd_targets(*pid);
        if (fds.size() != 3) std::this_thread::sleep_for(10ms);
    }
    ::kill(*pid, SIGKILL);
    ASSERT_EQ(fds.size(), 3u);
    for (const auto& f : fds) EXPECT_TRUE(f.ends_with("-> /dev/null")) << f;
}

TEST(ChildProcess, ChildrenStartWithDefaultSignalsAndCanHaveASessionOfTheirOwn) {
    auto* previous = ::signal(SIGPIPE, SIG_IGN);
    sigset_t usr1, old;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, &old);
    auto signals = cp::run(captured({"grep", "-E", "^Sig(Ign|Blk)", "/proc/self/status"}));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::signal(SIGPIPE, previous);
    ASSERT_TRUE(signals) << signals.error().text;
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(signals->out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << signals->out;
    EXPECT_EQ(blocked, 0u);
    // Only glibc's own two signals (32 and 33), which every posix_spawn child starts ignoring.
    EXPECT_EQ(ignored & ~0x180000000ull, 0u) << signals->out;

    for (bool own : {false, true}) {
        // Fields 1 and 6 of stat: the process id and its session.
        auto c = captured({"cut", "-d", " ", "-f", "1,6", "/proc/self/stat"});
        c.own_session = own;
        auto done = cp::run(c);
        ASSERT_TRUE(done) << done.error().text;
        const auto blank = done->out.find(' ');
        const bool leads = done->out.substr(0, blank) + "\n" == done->out.substr(blank + 1);
        EXPECT_EQ(leads, own) << done->out;
    }
}

// Children started without waiting are reaped by their own threads: fifty that end at once
// leave no zombie behind.
TEST(ChildProcess, DetachedChildrenLeaveNoZombie) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 50; ++i) {
        cp::Command c;
        c.argv = {"true"};
        auto pid = cp::start_detached(c);
        ASSERT_TRUE(pid) << pid.error().text;
        pids.push_back(*pid);
    }
    // Children still ours, running or unreaped: this process as their parent (field 4 of stat).
    auto zombies = [&pids] {
        int n = 0;
        for (pid_t pid : pids) {
            FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
            if (f == nullptr) continue;
            char state = 0;
            int ppid = 0;
            if (std::fscanf(f, "%*d %*s %c %d", &state, &ppid) == 2 && ppid == ::getpid()) ++n;
            std::fclose(f);
        }
        return n;
    };
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (zombies() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(zombies(), 0);
}

}  // namespace
}  // namespace quillomare::core::child_process_test

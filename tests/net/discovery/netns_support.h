#pragma once
// Test networks for discovery: namespaces made by scripts/netns, and a "computer" that runs
// an io_context on a thread inside one of them (sockets belong to the namespace of the
// thread that creates them; threads started from there inherit it).

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include "net/discovery/event.h"

extern char** environ;

namespace quillomare::net::discovery::testing {

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program with an argument vector, waits for it, and collects its output.
inline CommandResult run_command(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    CommandResult result;
    if (rc != 0) {
        ::close(fds[0]);
        result.output = "cannot start " + argv[0];
        return result;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        result.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string script(const char* name) { return std::string(QM_SOURCE_DIR) + "/scripts/" + name; }

// Why namespaces cannot be made here, or none when they can.
inline std::optional<std::string> namespaces_unavailable() {
    auto r = run_command({script("netns"), "check"});
    if (r.status == 0) return std::nullopt;
    return r.output.empty() ? std::string("network namespaces are not available") : r.output;
}

// A group of namespaces on one segment: <group>-1 … <group>-count, 10.231.0.i/24 on eth0.
class TestNetwork {
public:
    TestNetwork(std::string group, int count) : group_(std::move(group)) {
        auto r = run_command({script("netns"), "up", group_, std::to_string(count)});
        ok_ = r.status == 0;
        error_ = r.output;
    }
    ~TestNetwork() { run_command({script("netns"), "down", group_}); }
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    std::string ns(int i) const { return group_ + "-" + std::to_string(i); }
    static std::string address(int i) { return "10.231.0." + std::to_string(i); }

private:
    std::string group_;
    bool ok_ = false;
    std::string error_;
};

// A unique group name for this test process.
inline std::string group_name(const char* tag) { return std::string(tag) + std::to_string(::getpid()); }

// An io_context run by one thread that lives in a namespace.
class Computer {
public:
    explicit Computer(const std::string& ns) {
        std::promise<bool> entered;
        auto entered_future = entered.get_future();
        thread_ = std::thread([this, ns, p = std::move(entered)]() mutable {
            const std::string path = "/run/netns/" + ns;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            p.set_value(ok);
            if (!ok) return;
            auto guard = asio::make_work_guard(io);
            io.run();
        });
        in_namespace_ = entered_future.get();
    }
    ~Computer() {
        io.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool in_namespace() const { return in_namespace_; }

    // Runs `f` on the computer's thread and waits for its result.
    template <class F>
    auto call(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto future = task.get_future();
        asio::post(io, [&task] { task(); });
        return future.get();
    }

    asio::io_context io;

private:
    std::thread thread_;
    bool in_namespace_ = false;
};

// The next event from `channel` within `limit`, or none.
inline std::optional<DiscoveryEvent> next_event(DiscoveryChannel& channel, std::chrono::milliseconds limit) {
    auto f = channel.async_receive(asio::use_future);
    if (f.wait_for(limit) != std::future_status::ready) {
        channel.cancel();
        return std::nullopt;
    }
    try {
        return f.get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace quillomare::net::discovery::testing

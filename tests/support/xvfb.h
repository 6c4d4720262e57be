#pragma once
// A private Xvfb for one test: the server picks a free display number (-displayfd), never
// resets when its last client leaves (-noreset), listens on no TCP port, and is ended by
// its pid. `start` answers null when Xvfb is not installed, so the test can skip; when an
// installed Xvfb does not start it throws, which fails the test (or ends a bench) loudly.
//
// It listens on the abstract socket only (-nolisten unix): while probing for a free
// number, a server that also listens on /tmp/.X11-unix unlinks the socket file of a
// server running in another network namespace, which clients there rely on.
//
// Its keymaps are compiled in a folder of its own (as scripts/xvfb does): every server
// writes /var/lib/xkb/server-<display>.xkm, servers in other network namespaces hold the
// same numbers, and two compiling at once would load each other's keymap.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quillomare::testing {

// Runs a program with an argument vector and waits for it; its exit status or -1.
inline int run_program(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Xvfb {
public:
    static bool installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

    static std::unique_ptr<Xvfb> start(const std::string& screen = "1920x1080x24") {
        if (!installed()) return nullptr;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return failed("no pipe for -displayfd");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // dup2 clears close-on-exec
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args;
        if (own_keymaps_possible())  // unshare and sh exec the server, which keeps the pid
            args = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount -t tmpfs -o size=8m,mode=0755 qm-xkb /var/lib/xkb && exec \"$@\"", "sh"};
        args.insert(args.end(), {"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                 "-nolisten", "unix", "-noreset"});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return failed("it could not be run");
        }
        auto x = std::unique_ptr<Xvfb>(new Xvfb(pid));
        std::string number;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) return failed("no display number within 20 s");
        x->display_ = ":" + number;
        return x;
    }

    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

    // Ends the server (SIGKILL: as if it crashed) and reaps it.
    void kill_now() { stop(SIGKILL); }

    void stop(int sig = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    explicit Xvfb(pid_t pid) : pid_(pid) {}
    [[noreturn]] static std::unique_ptr<Xvfb> failed(const char* why) {
        throw std::runtime_error(std::string("Xvfb is installed but did not start: ") + why);
    }
    // A mount namespace needs privileges; without them the servers share the folder.
    static bool own_keymaps_possible() {
        static const bool possible = access("/var/lib/xkb", F_OK) == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
                                     run_program({"/usr/bin/unshare", "--mount", "--propagation", "private",
                                                  "/bin/true"}) == 0;
        return possible;
    }
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace quillomare::testing

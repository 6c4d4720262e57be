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
        // Read through the descriptor: the name goes at once, also for a server a test never ends.
        char log_path[] = "/tmp/qm-xvfb-log-XXXXXX";
        const int log_fd = mkostemp(log_path, O_CLOEXEC);
        if (log_fd >= 0) unlink(log_path);
        if (log_fd >= 0) {
            posix_spawn_file_actions_adddup2(&fa, log_fd, 2);
        } else {
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        }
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
            if (log_fd >= 0) close(log_fd);
            return failed("it could not be run");
        }
        auto x = std::unique_ptr<Xvfb>(new Xvfb(pid));
        x->log_fd_ = log_fd;
        std::string number;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + start_deadline;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) ended = true;
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            // Where it stands tells a slow start (which stage: the keymap folder's mount, the
            // server, the keymap compiler it runs) from one that ended or hangs.
            const std::string where = ended ? "it ended before naming a display" : x->stage();
            x->stop(SIGKILL);
            throw std::runtime_error(std::string("Xvfb is installed but did not start: ") +
                                     (ended ? "" : "no display number within 60 s; ") + where + x->log_tail());
        }
        x->display_ = ":" + number;
        return x;
    }

    ~Xvfb() {
        stop();
        if (log_fd_ >= 0) close(log_fd_);
    }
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
    // A 2-core machine running a test suite 16 at once starts a server in seconds, now and
    // then in tens of seconds.
    static constexpr auto start_deadline = std::chrono::seconds(60);

    explicit Xvfb(pid_t pid) : pid_(pid) {}
    static std::string read_file(const std::string& path, std::size_t limit = 4096) {
        std::string text;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return text;
        char buf[512];
        ssize_t n;
        while (text.size() < limit && (n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, static_cast<std::size_t>(n));
        close(fd);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
        return text;
    }
    // The spawned process (sh while the keymap folder is mounted, then Xvfb) and its children.
    std::string stage() const {
        const auto proc = "/proc/" + std::to_string(pid_);
        std::string s = "the process is " + read_file(proc + "/comm") + " waiting in " + read_file(proc + "/wchan");
        const auto kids = read_file(proc + "/task/" + std::to_string(pid_) + "/children");
        if (!kids.empty()) {
            s += ", its children:";
            std::size_t at = 0;
            while (at < kids.size()) {
                auto end = kids.find(' ', at);
                if (end == std::string::npos) end = kids.size();
                const auto kid = "/proc/" + kids.substr(at, end - at);
                if (end > at) s += " " + read_file(kid + "/comm") + " (in " + read_file(kid + "/wchan") + ")";
                at = end + 1;
            }
        }
        return s;
    }
    std::string log_tail() const {
        std::string text;
        char buf[512];
        ssize_t n;
        for (off_t at = 0; log_fd_ >= 0 && text.size() < (1 << 16) && (n = pread(log_fd_, buf, sizeof buf, at)) > 0;
             at += n)
            text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 2000) text = "..." + text.substr(text.size() - 2000);
        return text.empty() ? std::string() : "; it said:\n" + text;
    }

    [[noreturn]] static std::unique_ptr<Xvfb> failed(const char* why) {
        throw std::runtime_error(std::string("Xvfb is installed but did not start: ") + why);
    }
    // A mount namespace needs privileges; without them the servers share the folder.
    static bool own_keymaps_possible() {
        static const bool possible =
            access("/var/lib/xkb", F_OK) == 0 && access("/usr/bin/unshare", X_OK) == 0 &&
            run_program({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/true"}) == 0;
        return possible;
    }
    pid_t pid_ = -1;
    std::string display_;
    int log_fd_ = -1;  // the server's stderr
};

}  // namespace quillomare::testing

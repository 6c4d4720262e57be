#include "core/child_process.h"

#include "core/log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace quillomare::core::child_process {

namespace {

using Clock = std::chrono::steady_clock;

auto log() { return core::log::get("quillomare_core::child_process"); }

std::string error_text(int err) { return std::strerror(err); }

Error failure(Failure kind, std::string text) { return Error{kind, std::move(text)}; }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

bool open_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read = fds[0];
    p.write = fds[1];
    return true;
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with the command's entries laid over it.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || env_name(x) == env_name(entry);
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

struct Streams {
    int in = -1;   // the child's standard input, or -1 for /dev/null
    int out = -1;  // the child's standard output, or -1 for /dev/null
    int err = -1;
};

std::expected<pid_t, Error> spawn(const Command& command, const Streams& streams) {
    if (command.argv.empty() || command.argv.front().empty())
        return std::unexpected(failure(Failure::Start, "no program to start"));
    std::vector<std::string> args = command.argv;
    std::vector<std::string> env = child_environment(command.env);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    auto stream = [&](int fd, int target, int mode) {
        if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, target);
        else posix_spawn_file_actions_addopen(&actions, target, "/dev/null", mode, 0);
    };
    stream(streams.in, 0, O_RDONLY);
    stream(streams.out, 1, O_WRONLY);
    stream(streams.err, 2, O_WRONLY);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // We ignore SIGPIPE and our threads may block signals; the child starts from the defaults.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (command.own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(failure(Failure::Start, error_text(rc)));
    return pid;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

std::expected<int, int> reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno);
    }
    return decode_status(status);
}

// Writes without letting a closed far end raise SIGPIPE on the process: the signal is
// blocked on this thread for the write and a pending one taken back, whatever the process
// does with SIGPIPE otherwise.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const ssize_t n = ::write(fd, data, size);
    const int saved = errno;
    if (n < 0 && saved == EPIPE && !sigismember(&old, SIGPIPE)) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// Reads what the pipe holds now. False at its end (or on an error).
bool read_available(int fd, std::string& into, std::size_t keep, bool& over) {
    std::array<char, 16384> buf;
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            const auto got = static_cast<std::size_t>(n);
            const std::size_t room = into.size() < keep ? keep - into.size() : 0;
            into.append(buf.data(), std::min(room, got));
            if (got > room) over = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

class Watch {
public:
    // glibc 2.36's <sys/pidfd.h> lacks C linkage for C++; the system call itself is the same.
    explicit Watch(pid_t pid) : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~Watch() { close_fd(pidfd_); }
    int fd() const { return pidfd_; }
    // Whether the child has ended; reaps it when it has. A child whose status someone else
    // took (SIGCHLD ignored) has ended too, and `lost` says so.
    bool ended(int& status) {
        int raw = 0;
        const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
        if (r < 0 && errno == ECHILD) lost = true;
        if (r != pid_) return lost;
        status = decode_status(raw);
        return true;
    }
    bool lost = false;

private:
    pid_t pid_;
    int pidfd_;
};

}  // namespace

std::expected<Finished, Error> run(const Command& command) {
    Pipe in, out, err;
    const bool feed = command.input.has_value();
    if ((feed && !open_pipe(in)) || (command.capture && (!open_pipe(out) || !open_pipe(err))))
        return std::unexpected(failure(Failure::Start, error_text(errno)));

    auto pid = spawn(command, Streams{in.read, out.write, err.write});
    if (!pid) return std::unexpected(pid.error());
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    for (int fd : {in.write, out.read, err.read})
        if (fd >= 0) set_nonblocking(fd);

    Watch watch(*pid);
    const auto deadline = command.deadline ? std::optional(Clock::now() + *command.deadline) : std::nullopt;
    auto stop = [&](Failure kind, std::string text) -> std::expected<Finished, Error> {
        ::kill(*pid, SIGKILL);
        (void)reap(*pid);
        return std::unexpected(failure(kind, std::move(text)));
    };

    Finished done;
    const std::string_view input = feed ? std::string_view(*command.input) : std::string_view();
    std::size_t written = 0;
    if (feed && input.empty()) close_fd(in.write);
    bool out_over = false, err_over = false;
    for (;;) {
        if (watch.ended(done.status)) break;

        std::array<pollfd, 4> fds{};
        nfds_t n = 0;
        if (in.write >= 0) fds[n++] = {in.write, POLLOUT, 0};
        if (out.read >= 0) fds[n++] = {out.read, POLLIN, 0};
        if (err.read >= 0) fds[n++] = {err.read, POLLIN, 0};
        if (watch.fd() >= 0) fds[n++] = {watch.fd(), POLLIN, 0};
        // Without a process descriptor the end is looked for every 20 ms.
        int timeout = watch.fd() >= 0 ? -1 : 20;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
                return stop(Failure::Deadline,
                            "still running after " + std::to_string(command.deadline->count()) + " ms");
            timeout = timeout < 0 ? static_cast<int>(left) : std::min<int>(timeout, static_cast<int>(left));
        }
        if (::poll(fds.data(), n, timeout) < 0) {
            if (errno == EINTR) continue;
            return stop(Failure::Wait, error_text(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            const int fd = fds[i].fd;
            if (fd == in.write) {
                const ssize_t w = write_no_sigpipe(fd, input.data() + written, input.size() - written);
                if (w < 0 && errno != EAGAIN && errno != EINTR) return stop(Failure::Input, error_text(errno));
                if (w > 0) written += static_cast<std::size_t>(w);
                if (written == input.size()) close_fd(in.write);
            } else if (fd == out.read) {
                if (!read_available(fd, done.out, command.out_limit, out_over)) close_fd(out.read);
                if (out_over)
                    return stop(Failure::OutputTooLarge,
                                "more than " + std::to_string(command.out_limit) + " bytes of output");
            } else if (fd == err.read) {
                if (!read_available(fd, done.err, command.err_limit, err_over)) close_fd(err.read);
            }
        }
    }
    // The child has ended: what it wrote is in the pipes. A program it left behind may keep
    // them open, so only what is there now is taken.
    if (out.read >= 0) read_available(out.read, done.out, command.out_limit, out_over);
    if (err.read >= 0) read_available(err.read, done.err, command.err_limit, err_over);
    if (watch.lost) return std::unexpected(failure(Failure::Wait, error_text(ECHILD)));
    if (out_over)
        return std::unexpected(
            failure(Failure::OutputTooLarge, "more than " + std::to_string(command.out_limit) + " bytes of output"));
    if (feed && written < input.size() && done.status == 0)
        return std::unexpected(failure(Failure::Input, error_text(EPIPE)));
    return done;
}

std::expected<pid_t, Error> start_detached(const Command& command) {
    auto pid = spawn(command, Streams{});
    if (!pid) return pid;
    try {
        std::thread([pid = *pid] {
            ::pthread_setname_np(::pthread_self(), "reap-child");
            (void)reap(pid);
        }).detach();
    } catch (const std::system_error& e) {
        // The child runs on unobserved and stays a zombie until we exit.
        log()->debug("could not start a reaper thread: {}", e.what());
    }
    return pid;
}

}  // namespace quillomare::core::child_process

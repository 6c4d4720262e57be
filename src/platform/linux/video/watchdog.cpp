#include "platform/linux/video/watchdog.h"

#include "core/child_process.h"
#include "core/log.h"
#include "core/pid_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quillomare::platform::linux::video::watchdog {

namespace {

namespace stdfs = std::filesystem;

auto wd_log() { return core::log::get(log_target); }

std::string errno_text(int err) { return std::strerror(err); }

int pidfd_open(std::uint32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// The launcher's exit is waited for this long at most.
constexpr std::chrono::seconds launcher_limit{30};

// A folder of this user's that nobody else may enter (not a link).
std::expected<void, std::string> private_folder(const stdfs::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is no folder", dir.string()));
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} belongs to uid {}", dir.string(), st.st_uid));
    if ((st.st_mode & 077) != 0) return std::unexpected(fmt::format("{} is open to others", dir.string()));
    return {};
}

std::string read_small(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

void Handle::end() {
    if (!pidfd_) return;
    if (pidfd_send_signal(pidfd_.get(), SIGKILL) == 0) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        while (::poll(&p, 1, 2000) < 0 && errno == EINTR) {
        }
    }
    pidfd_ = core::fs::Fd{};
}

std::expected<stdfs::path, std::string> own_executable() {
    std::error_code ec;
    auto path = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(ec.message());
    return path;
}

std::expected<stdfs::path, std::string> pid_file_folder() {
    std::string why;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        if (auto ok = private_folder(runtime)) return stdfs::path(runtime);
        else why = ok.error();
    }
    stdfs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') cache = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') cache = stdfs::path(home) / ".cache";
    else return std::unexpected(why.empty() ? std::string("no runtime or cache folder") : why);
    std::error_code ec;
    stdfs::create_directories(cache, ec);
    const stdfs::path dir = cache / "Quillomare";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("{}: {}", dir.string(), errno_text(errno)));
    struct stat st{};
    // A folder of ours made earlier with a wider mode is narrowed; anything else is refused.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), 0700);
    if (auto ok = private_folder(dir); !ok) return std::unexpected(ok.error());
    return dir;
}

stdfs::path pid_file_path(const stdfs::path& folder, std::uint32_t host_pid) {
    return folder / fmt::format("quillomare-vdd-watchdog-{}.pid", host_pid);
}

std::optional<std::uint32_t> parse_pid_text(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return core::parse_pid(text);
}

bool acceptable_pid(std::uint32_t pid, std::uint32_t pid_max) { return pid > 1 && pid <= pid_max; }

std::uint32_t system_pid_max() {
    const auto text = read_small("/proc/sys/kernel/pid_max");
    if (auto max = parse_pid_text(text); max && *max > 1) return *max;
    return 4194304;  // the kernel's limit
}

std::expected<Handle, std::string> open_watchdog(std::uint32_t pid, const stdfs::path& exe, std::uint32_t host_pid) {
    core::fs::Fd pidfd(pidfd_open(pid));
    if (!pidfd) return std::unexpected(fmt::format("pid {} names no process ({})", pid, errno_text(errno)));
    // Read what the pid runs, then make sure the pidfd's process still lives: had it ended
    // and the pid been reused in between, the reads would have been of another process.
    const stdfs::path proc = fmt::format("/proc/{}", pid);
    std::error_code ec;
    const auto runs = stdfs::read_symlink(proc / "exe", ec);
    if (ec) return std::unexpected(fmt::format("cannot read what pid {} runs ({})", pid, ec.message()));
    const auto ours = stdfs::weakly_canonical(exe, ec);
    if (runs != (ec ? exe : ours)) return std::unexpected(fmt::format("pid {} runs {} — not our watchdog", pid, runs.string()));
    const std::string cmdline = read_small(proc / "cmdline");
    const std::string want = fmt::format("--vdd-watchdog{}{}{}", '\0', host_pid, '\0');
    if (cmdline.size() < want.size() || cmdline.compare(cmdline.size() - want.size(), want.size(), want) != 0)
        return std::unexpected(fmt::format("pid {} is not the watchdog of this process", pid));
    if (pidfd_send_signal(pidfd.get(), 0) != 0) return std::unexpected(fmt::format("pid {} ended", pid));
    return Handle(std::move(pidfd), pid);
}

std::expected<Handle, std::string> read_pid_file(const stdfs::path& pid_file, const stdfs::path& exe,
                                                 std::uint32_t host_pid) {
    core::fs::Fd fd(::open(pid_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(fmt::format("cannot open the pid file ({})", errno_text(errno)));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fmt::format("cannot read the pid file ({})", errno_text(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("the pid file is no regular file"));
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("the pid file belongs to uid {}", st.st_uid));
    char buffer[64];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::unexpected(fmt::format("cannot read the pid file ({})", errno_text(errno)));
    if (static_cast<std::size_t>(n) == sizeof buffer) return std::unexpected(std::string("the pid file is too long"));
    auto pid = parse_pid_text(std::string_view(buffer, static_cast<std::size_t>(n)));
    if (!pid) return std::unexpected(std::string("the pid file holds no pid"));
    if (!acceptable_pid(*pid, system_pid_max())) return std::unexpected(fmt::format("pid {} is no process to signal", *pid));
    return open_watchdog(*pid, exe, host_pid);
}

std::optional<Handle> arm(const ArmOptions& options) {
    auto exe = options.exe ? std::expected<stdfs::path, std::string>(*options.exe) : own_executable();
    if (!exe) {
        wd_log()->warn("cannot find our own binary — no crash watchdog error={}", exe.error());
        return std::nullopt;
    }
    const std::uint32_t host_pid = static_cast<std::uint32_t>(::getpid());
    auto folder = options.folder ? std::expected<stdfs::path, std::string>(*options.folder) : pid_file_folder();
    std::optional<Handle> handle;
    if (!folder) {
        wd_log()->warn("no private folder for the watchdog's pid file error={}", folder.error());
    } else {
        const stdfs::path pid_file = pid_file_path(*folder, host_pid);
        ::unlink(pid_file.c_str());
        core::child_process::Command launcher;
        launcher.argv = {exe->string(), "--vdd-watchdog-launch", std::to_string(host_pid), pid_file.string()};
        launcher.deadline = launcher_limit;
        auto ran = core::child_process::run(launcher);
        if (!ran && ran.error().kind == core::child_process::Failure::Start)
            wd_log()->warn("vdd watchdog failed to spawn — a crash would linger the display until next start error={}",
                           ran.error().text);
        else if (!ran)
            wd_log()->warn("vdd watchdog launcher failed — a crash would linger the display until next start error={}",
                           ran.error().text);
        else if (ran->status != 0)
            wd_log()->warn("vdd watchdog launcher failed — a crash would linger the display until next start code={}",
                           ran->status);
        else if (auto opened = read_pid_file(pid_file, *exe, host_pid))
            handle.emplace(std::move(*opened));
        else
            wd_log()->warn("the watchdog's pid file does not name our watchdog error={}", opened.error());
        ::unlink(pid_file.c_str());
    }
    if (handle)
        wd_log()->info("vdd crash watchdog armed (detached) watchdog_pid={}", handle->pid());
    else
        wd_log()->warn("vdd crash watchdog is NOT armed — extend continues regardless");
    return handle;
}

std::expected<void, std::string> launch(std::uint32_t host_pid, const stdfs::path& pid_file) {
    auto exe = own_executable();
    if (!exe) return std::unexpected(fmt::format("cannot find our binary: {}", exe.error()));
    core::child_process::Command watchdog;
    watchdog.argv = {exe->string(), "--vdd-watchdog", std::to_string(host_pid)};
    watchdog.own_session = true;
    auto started = core::child_process::start_detached(watchdog);
    if (!started) return std::unexpected(fmt::format("watchdog spawn failed: {}", started.error().text));
    // Created, never replaced: the host removed any file of that name, so one in the way
    // was put there by someone else.
    core::fs::Fd fd(::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fmt::format("cannot write the watchdog pid file: {}", errno_text(errno)));
    const std::string text = std::to_string(*started);
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return std::unexpected(fmt::format("cannot write the watchdog pid file: {}", errno_text(errno)));
    return {};
}

std::expected<void, std::string> run(std::uint32_t host_pid, const DriverOpener& open_driver) {
    // The user's session ending reaches us as SIGTERM or SIGHUP.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    core::fs::Fd session_end;
    if (::pthread_sigmask(SIG_BLOCK, &ending, nullptr) == 0) session_end = core::fs::Fd(::signalfd(-1, &ending, SFD_CLOEXEC));
    if (!session_end) wd_log()->warn("no session-end window — a logoff could persist an attached display");

    // A process that cannot be opened has ended already (or never was): detach at once.
    core::fs::Fd host(host_pid > 0 ? pidfd_open(host_pid) : -1);
    if (host) {
        pollfd fds[2] = {{host.get(), POLLIN, 0}, {session_end.get(), POLLIN, 0}};
        const nfds_t count = session_end ? 2 : 1;
        while (true) {
            const int n = ::poll(fds, count, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (fds[0].revents != 0 || (count == 2 && fds[1].revents != 0)) break;
        }
    }
    if (open_driver)
        if (auto driver = open_driver()) platform::video::vdd::detach_attached(*driver);
    return {};
}

}  // namespace quillomare::platform::linux::video::watchdog

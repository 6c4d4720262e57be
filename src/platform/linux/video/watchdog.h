#pragma once
// The display watchdog: a small process of this same executable, outside the host's session
// and process group, that waits for the host process to end (a crash, kill -9) or for the
// user's session to end (SIGTERM or SIGHUP to the watchdog), and then detaches every
// attached virtual display, which the X server would otherwise keep. The host arms it after
// an attach and kills it (SIGKILL, so it detaches nothing) when it stops normally.
//
// The host learns the watchdog's pid from a file the launcher writes. That number is never
// trusted: the file lives in a folder only this user can write, is created exclusively and
// read without following links, and the pid must lie in 2..pid_max, be opened as a pidfd at
// once, and be this executable started as the watchdog of this host; the host signals it
// only through that pidfd, never by number.

#include "core/fs.h"
#include "platform/video/vdd.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillomare::platform::linux::video::watchdog {

inline constexpr std::string_view log_target = "quillomare_platform::video::vdd::watchdog";

// A watchdog the host can end.
class Handle {
public:
    Handle(core::fs::Fd pidfd, std::uint32_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}
    std::uint32_t pid() const { return pid_; }
    // Kills the watchdog through its pidfd and waits up to 2 s for it to be gone.
    void end();

private:
    core::fs::Fd pidfd_;
    std::uint32_t pid_;
};

struct ArmOptions {
    // The executable that runs the verbs; this process's own when none.
    std::optional<std::filesystem::path> exe;
    // The folder of the pid file; `pid_file_folder()` when none.
    std::optional<std::filesystem::path> folder;
};

// Starts the watchdog for this process and opens it; none when it could not be armed (the
// start of Extend goes on without it). The pid file is gone afterwards in every case.
std::optional<Handle> arm(const ArmOptions& options = {});

// $XDG_RUNTIME_DIR when it is a folder of this user's that no one else may enter, else
// Quillomare in the user's cache folder (made 0700); an error when neither will do.
std::expected<std::filesystem::path, std::string> pid_file_folder();
// "quillomare-vdd-watchdog-{pid}.pid" in the folder.
std::filesystem::path pid_file_path(const std::filesystem::path& folder, std::uint32_t host_pid);

// The pid a pid file holds: white space around a decimal number with an optional "+".
std::optional<std::uint32_t> parse_pid_text(std::string_view text);
// A pid that may name a watchdog: above 1 (0 and 1 are no process to signal) and at most
// the system's largest.
bool acceptable_pid(std::uint32_t pid, std::uint32_t pid_max);
std::uint32_t system_pid_max();
// Opens `pid` as a pidfd and checks that it runs `exe` as the watchdog of `host_pid`.
std::expected<Handle, std::string> open_watchdog(std::uint32_t pid, const std::filesystem::path& exe,
                                                 std::uint32_t host_pid);
// Reads the pid file (a regular file of this user's, not a link) and opens its watchdog.
std::expected<Handle, std::string> read_pid_file(const std::filesystem::path& pid_file,
                                                 const std::filesystem::path& exe, std::uint32_t host_pid);

// The path of the running executable.
std::expected<std::filesystem::path, std::string> own_executable();

// `--vdd-watchdog-launch <pid> <pidfile>`: starts `exe --vdd-watchdog <pid>` in a session of
// its own and writes its pid into the pid file (created, never replaced).
std::expected<void, std::string> launch(std::uint32_t host_pid, const std::filesystem::path& pid_file);

// `--vdd-watchdog <pid>`: waits for the process or the session's end, then detaches every
// attached display of the driver `open_driver` gives (none: nothing to detach).
using DriverOpener = std::function<std::unique_ptr<platform::video::vdd::Driver>()>;
std::expected<void, std::string> run(std::uint32_t host_pid, const DriverOpener& open_driver);

}  // namespace quillomare::platform::linux::video::watchdog

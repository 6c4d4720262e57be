#pragma once
// The process: the verb dispatch, then the desktop program's start, its UI event loop and
// the ordered stop.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillomare::exe {

// An error value: a message with its chain of causes, shown on one line.
struct Error {
    std::string message;
    std::vector<std::string> causes;

    Error caused_by(std::string cause) && {
        causes.push_back(std::move(cause));
        return std::move(*this);
    }
    std::string display() const;
};

// Keeps the log writer alive past `run`, so that what is still queued is written out when
// the process entry drops it.
using LogGuardSlot = std::shared_ptr<void>;

struct StartOptions {
    // How long the single-instance lock is waited for (a start after an update waits at
    // least `relaunch_lock_wait`: the old process may still be stopping).
    std::chrono::seconds lock_wait{10};
    // The public keys an update must be signed with, built into the executable.
    std::vector<std::array<std::uint8_t, 32>> update_keys;
};

inline constexpr std::chrono::seconds relaunch_lock_wait{60};

// How long this start waits for the single-instance lock.
std::chrono::seconds lock_wait_for(std::span<const std::string> args, std::chrono::seconds configured);

std::expected<void, Error> run(std::span<const std::string> args, LogGuardSlot& log_guard,
                               const StartOptions& options = {});

// The process entry: runs `run`, reports an error value, returns the exit status.
int main(int argc, char** argv, std::vector<std::array<std::uint8_t, 32>> update_keys = {});

// The start goes to the tray only: at login with `launch_at_login` on, or after an update.
bool start_hidden(std::span<const std::string> args, bool launched_by_startup_task, bool launch_at_login);

// Qt's platform for this start: the one asked for, else the display's, else offscreen
// (nothing to draw on).
std::optional<std::string> qpa_platform_override(const char* qt_qpa_platform, const char* display,
                                                 const char* wayland_display);

}  // namespace quillomare::exe

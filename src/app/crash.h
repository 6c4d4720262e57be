#pragma once
// Crash capture of the desktop program. A panic (an uncaught exception reaching
// std::terminate, or an explicit `panic`) runs the panic hook on its own thread; the hook
// writes a record to `logs/crashes.log` and the marker `logs/last-crash.txt`, then runs the
// hook that was installed before it. Native faults are recorded by platform::crash_signal.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace quillomare::app::crash {

struct Location {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct PanicInfo {
    std::optional<std::string> message;    // none when the payload was not text
    std::optional<Location> location;       // none when the panic carries no location
};

using PanicHook = std::function<void(const PanicInfo&)>;

// The process's panic hook. `take_panic_hook` hands out the current one (the default hook,
// which prints to standard error, when none was set) and puts the default back.
PanicHook take_panic_hook();
void set_panic_hook(PanicHook hook);
void default_panic_hook(const PanicInfo& info);

// Runs the panic hook, then aborts the process.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

// Routes std::terminate (an exception nobody caught) through the panic hook.
void install_terminate_handler();

std::filesystem::path logs_dir();
std::filesystem::path crash_log_path();
std::filesystem::path last_crash_path();
// Deletes the marker; a missing file or any error is ignored.
void clear_last_crash();

// Records the panic into `crash_log` and `marker` with `version_text`, then calls `previous`.
void panic_hook(const PanicInfo& info, const std::filesystem::path& crash_log, const std::filesystem::path& marker,
                std::string_view version_text, const PanicHook& previous);

// The record text of a panic (without touching any file).
std::string panic_record(const PanicInfo& info, std::uint64_t unix_seconds, std::string_view version_text,
                         std::string_view thread, std::string_view frames, std::string_view backtrace);
std::string location_text(const PanicInfo& info);
std::string message_text(const PanicInfo& info);

// The calling thread's name as a record shows it: "main" for the process's first thread,
// "unnamed" for a thread that was never given a name of its own.
std::string current_thread_name();

// Wraps the current panic hook with the recording one, routes std::terminate through it
// and installs the native filter, all writing to the paths above. Once per process.
void install(std::string_view version_text);

// Never returns: a null read (native) or a panic with "crash test: forced by --crash-test".
[[noreturn]] void forced_crash(bool native);

}  // namespace quillomare::app::crash

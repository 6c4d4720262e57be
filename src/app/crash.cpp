#include "app/crash.h"

#include "app/config_store.h"
#include "platform/crash_signal.h"
#include "platform/stack.h"
#include "platform/thread_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fmt/format.h>
#include <fstream>
#include <mutex>

namespace quillomare::app::crash {

namespace fs = std::filesystem;

namespace {

std::mutex hook_mutex;
PanicHook current_hook;  // empty: the default hook

thread_local bool panicking = false;

// The name every thread inherits from the process until it is given its own.
const std::string& process_thread_name() {
    static const std::string name = [] {
        std::ifstream comm("/proc/self/comm");
        std::string n;
        std::getline(comm, n);
        return n;
    }();
    return name;
}

// Source paths are shown from the project root, as "src/app/crash.cpp".
std::string project_relative(std::string_view file) {
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view tail = "src/app/crash.cpp";
    if (self.ends_with(tail)) {
        std::string_view root = self.substr(0, self.size() - tail.size());
        if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
    }
    return std::string(file);
}

std::uint64_t now_unix_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return secs.count() < 0 ? 0 : static_cast<std::uint64_t>(secs.count());
}

void write_whole(const fs::path& path, int flags, std::string_view bytes) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] auto n = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
}

[[noreturn]] void run_hook_and_abort(const PanicInfo& info) {
    if (!panicking) {
        panicking = true;
        PanicHook hook;
        {
            std::lock_guard lock(hook_mutex);
            hook = current_hook;
        }
        if (hook) hook(info);
        else default_panic_hook(info);
    }
    std::abort();
}

[[noreturn]] void on_terminate() {
    PanicInfo info;
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            info.message = ex.what();
        } catch (const std::string& s) {
            info.message = s;
        } catch (const char* s) {
            info.message = s != nullptr ? std::string(s) : std::string();
        } catch (...) {
        }
    } else {
        info.message = "terminate called without an active exception";
    }
    run_hook_and_abort(info);
}

}  // namespace

PanicHook take_panic_hook() {
    std::lock_guard lock(hook_mutex);
    PanicHook hook = current_hook ? std::move(current_hook) : PanicHook(default_panic_hook);
    current_hook = nullptr;
    return hook;
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard lock(hook_mutex);
    current_hook = std::move(hook);
}

void default_panic_hook(const PanicInfo& info) {
    std::string text = fmt::format("\nthread '{}' panicked at {}:\n{}\n", current_thread_name(), location_text(info),
                                   message_text(info));
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, text.data(), text.size());
}

void panic(std::string_view message, std::source_location where) {
    PanicInfo info;
    info.message = std::string(message);
    info.location = Location{project_relative(where.file_name()), where.line(), where.column()};
    run_hook_and_abort(info);
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

fs::path logs_dir() { return config_store::config_dir() / "logs"; }
fs::path crash_log_path() { return logs_dir() / "crashes.log"; }
fs::path last_crash_path() { return logs_dir() / "last-crash.txt"; }

void clear_last_crash() {
    std::error_code ec;
    fs::remove(last_crash_path(), ec);
}

std::string location_text(const PanicInfo& info) {
    if (!info.location) return "unknown";
    return fmt::format("{}:{}:{}", info.location->file, info.location->line, info.location->column);
}

std::string message_text(const PanicInfo& info) { return info.message.value_or("<non-string panic payload>"); }

std::string current_thread_name() {
    if (const auto& full = platform::thread_name::current(); !full.empty()) return full;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    char name[32] = {};
    if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0' ||
        process_thread_name() == name)
        return "unnamed";
    return name;
}

std::string panic_record(const PanicInfo& info, std::uint64_t unix_seconds, std::string_view version_text,
                         std::string_view thread, std::string_view frames, std::string_view backtrace) {
    std::string text = fmt::format(
        "---- crash\n"
        "time:      {} (unix seconds)\n"
        "version:   {}\n"
        "thread:    {}\n"
        "location:  {}\n"
        "message:   {}\n"
        "backtrace:\n"
        "frames (from quillomare_stack_anchor): {}\n",
        unix_seconds, version_text, thread, location_text(info), message_text(info), frames);
    text.append(backtrace);
    if (text.back() != '\n') text.push_back('\n');
    text.push_back('\n');
    return text;
}

void panic_hook(const PanicInfo& info, const fs::path& crash_log, const fs::path& marker,
                std::string_view version_text, const PanicHook& previous) {
    void* addresses[platform::stack::max_frames];
    std::size_t count = platform::stack::capture(addresses, platform::stack::max_frames);
    std::string frames = platform::stack::format_frames(const_cast<const void* const*>(addresses), count);
    std::string backtrace = platform::stack::symbolic_backtrace(addresses, count);

    platform::crash_signal::mark_crash_recorded();
    std::string record = panic_record(info, now_unix_seconds(), version_text, current_thread_name(), frames, backtrace);

    // The settings folder may not exist yet (a verb's first run); it is made owner-only.
    (void)config_store::ensure_dir(crash_log.parent_path().parent_path());
    (void)config_store::ensure_dir(crash_log.parent_path());
    write_whole(crash_log, O_APPEND | O_CREAT, record);
    write_whole(marker, O_CREAT | O_TRUNC,
                fmt::format("{} \xE2\x80\x94 {} at {}\n", version_text, message_text(info), location_text(info)));
    platform::crash_signal::mark_crash_written();

    if (previous) previous(info);
}

void install(std::string_view version_text) {
    static std::once_flag once;
    std::call_once(once, [&] {
        const fs::path log = crash_log_path();
        const fs::path marker = last_crash_path();
        const std::string version(version_text);
        PanicHook previous = take_panic_hook();
        set_panic_hook([log, marker, version, previous](const PanicInfo& info) {
            panic_hook(info, log, marker, version, previous);
        });
        install_terminate_handler();
        platform::crash_signal::install(log, marker, version);
    });
}

namespace {

// The read is the point: keep the sanitizers from stopping it before the fault.
__attribute__((noinline, no_sanitize("undefined"))) void read_through_null() {
    const volatile char* volatile address = nullptr;
    [[maybe_unused]] char byte = *address;
}

}  // namespace

void forced_crash(bool native) {
    if (native) {
        read_through_null();
        std::abort();
    }
    panic("crash test: forced by --crash-test");
}

}  // namespace quillomare::app::crash

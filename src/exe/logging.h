#pragma once
// The log pipeline of the program: daily files in the log folder under a per-day size cap,
// a folder budget enforced at start, one writer thread behind a lossy queue (logging never
// waits for the disk), the level filter from the environment, and an optional copy on
// stderr. Events reach it through the facade of core/log.h.

#include <spdlog/common.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/env.h"
#include "core/log.h"

namespace quillomare::exe::logging {

inline constexpr std::string_view file_prefix = "quillomare.log";
inline constexpr std::uint64_t folder_budget = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t daily_cap = 33'554'432;       // 32 MiB
inline constexpr std::size_t queue_capacity = 128'000;
inline constexpr std::size_t max_day_files = 7;
inline constexpr std::string_view overflow_line =
    "[Quillomare] today's log reached its size cap; further lines are dropped until tomorrow (UTC)\n";
// The environment variable holding the filter directives ("info", "quillomare_net=debug,warn").
inline constexpr std::string_view filter_variable = "QUILLOMARE_LOG";

using DayClock = std::function<std::uint64_t()>;

// Whole UTC days since 1970-01-01; 0 before that.
std::uint64_t utc_day(core::WallTime now);
std::uint64_t utc_day();

// "quillomare.log.YYYY-MM-DD" for a day number.
std::string day_file_name(std::uint64_t day);

struct LogFile {
    std::filesystem::file_time_type last_write;
    std::uint64_t size = 0;
    std::filesystem::path path;
};

// The next entry of a listing that is a regular log file (name starts with the prefix; not
// a directory or a link); none at the end.
std::optional<LogFile> next_log_file(std::filesystem::directory_iterator& it);

// Deletes the oldest log files until all together fit the budget; the count deleted.
std::size_t sweep_log_folder(const std::filesystem::path& dir, std::uint64_t budget = folder_budget);

// Appends to the file of the current UTC day, moving to a new file at midnight and keeping
// at most `keep` day files (none when 0 means no limit).
class RollingFile {
public:
    RollingFile(std::filesystem::path dir, DayClock clock, std::size_t keep);
    ~RollingFile();
    RollingFile(const RollingFile&) = delete;
    RollingFile& operator=(const RollingFile&) = delete;

    std::expected<void, std::error_code> open();
    std::expected<void, std::error_code> write(std::string_view bytes);

private:
    std::expected<void, std::error_code> open_day(std::uint64_t day);
    void prune();

    std::filesystem::path dir_;
    DayClock clock_;
    std::size_t keep_;
    int fd_ = -1;
    std::uint64_t day_ = 0;
};

// Counts the bytes of each UTC day and, past the cap, writes the overflow line once and
// drops the rest of that day.
class DailyCapWriter {
public:
    DailyCapWriter(std::unique_ptr<RollingFile> file, DayClock clock, std::uint64_t cap, std::uint64_t day,
                   std::uint64_t written);

    std::expected<void, std::error_code> write(std::string_view bytes);

private:
    std::unique_ptr<RollingFile> file_;
    DayClock clock_;
    std::uint64_t cap_;
    std::uint64_t day_;
    std::uint64_t written_;
    bool noted_ = false;
};

// A bounded queue of lines in front of one writer thread. A line that finds the queue full
// is dropped: the caller never waits for room.
class LossyWriter {
public:
    using Write = std::function<void(std::string_view)>;
    LossyWriter(std::size_t capacity, Write write);
    ~LossyWriter();  // writes out what is queued, waiting a bounded time
    LossyWriter(const LossyWriter&) = delete;
    LossyWriter& operator=(const LossyWriter&) = delete;

    bool try_push(std::string line);
    // A cheap early look, so a caller can skip formatting a line that would be dropped.
    bool full() const { return size_.load(std::memory_order_relaxed) >= capacity_; }
    void note_dropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Waits until everything queued so far was handed to the writer (tests, shutdown).
    bool drain(std::chrono::milliseconds limit);

private:
    void run();

    const std::size_t capacity_;
    Write write_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    bool busy_ = false;
    bool sleeping_ = false;
    bool stop_ = false;
    std::atomic<std::size_t> size_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::thread thread_;
};

// One line per event: RFC 3339 UTC time, level, target, message (fields follow it).
std::string format_line(const spdlog::details::log_msg& msg);
// Appends `text` with every control character (C0, DEL, C1) and bidi control written as an
// escape ("\n", "\t", "\x1b", "\u{202e}"), so what a peer put in a message can neither
// break the line nor steer a terminal or the reading order.
void append_escaped(std::string& line, std::string_view text);

// The filter directives of `value`: comma-separated "level" or "target=level"; none when any
// directive does not parse.
using Filter = std::function<core::log::Level(std::string_view target)>;
std::optional<Filter> parse_filter(std::string_view value);

// The filter of the environment: its directives, else "info"; the GPU stack's targets are
// held at warn unless the variable names them.
Filter filter_from_environment(const core::Environment& env);

// The file layer: formats each event and offers it to the writer.
spdlog::sink_ptr make_file_layer(std::shared_ptr<LossyWriter> writer);
// A copy of every event on stderr, same format.
spdlog::sink_ptr make_console_layer();

// Keeps the writer thread alive; dropping it (last thing of the program) writes out the queue.
class WriterGuard {
public:
    WriterGuard() = default;
    explicit WriterGuard(std::shared_ptr<LossyWriter> writer) : writer_(std::move(writer)) {}
    WriterGuard(WriterGuard&&) noexcept = default;
    WriterGuard& operator=(WriterGuard&&) noexcept = default;
    ~WriterGuard();

private:
    std::shared_ptr<LossyWriter> writer_;
};

struct Options {
    const core::Environment* env = &core::process_environment();
    DayClock clock = [] { return utc_day(); };
    // Layers behind the file layer (the recent-log ring).
    std::vector<spdlog::sink_ptr> extra_layers;
};

// Sets up the pipeline for `log_dir` and installs it for every logger. Once per process.
WriterGuard init_logging(const std::filesystem::path& log_dir, Options options = {});

}  // namespace quillomare::exe::logging

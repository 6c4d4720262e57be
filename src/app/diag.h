#pragma once
// The recent-log ring: the last 300 log events of the process, kept in memory for the
// diagnostics report. Every thread that logs writes to it through its log layer; the core
// reads it when it builds a report. One mutex guards it, held only to swap one record into
// its slot or to format the report's log lines.

#include "core/log.h"

#include <spdlog/sinks/sink.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace quillomare::app::diag {

inline constexpr std::size_t ring_capacity = 300;
inline constexpr std::size_t message_cap = 500;  // bytes, then "…"
inline constexpr std::size_t report_lines = 200;

struct RecentRecord {
    quillomare::core::log::Level level = quillomare::core::log::Level::info;
    std::string target;
    std::string message;
    std::chrono::system_clock::time_point time{};
};

// The text cut at the last character boundary at or before byte 500, with "…" appended;
// shorter texts unchanged.
std::string cap_message(std::string_view text);

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(quillomare::core::log::Level level);

// One report line without its newline: "HH:MM:SS.mmm LEVEL target: message" (UTC; the
// level padded to 5; 00:00:00.000 before 1970).
std::string format_record(const RecentRecord& record);

class RecentLog {
public:
    // Appends the record, dropping the oldest once 300 are held. The record's strings are
    // swapped into a slot under the lock and the dropped ones freed after it.
    void push(RecentRecord record);
    std::size_t size() const;
    // The newest `n` records (all when fewer), oldest first, one formatted line each,
    // newline-terminated.
    std::string newest_lines(std::size_t n = report_lines) const;

private:
    mutable std::mutex mutex_;
    std::array<RecentRecord, ring_capacity> slots_{};
    std::size_t next_ = 0;   // the slot the next record goes to
    std::size_t count_ = 0;  // records held
};

// The process-wide ring, empty from the start and never cleared.
RecentLog& recent_log();

// The log layer that feeds `ring` with every event that passes the filter: the formatted
// message (named fields already follow it as " name=value"), its level, its target and the
// event's wall time.
class RecentLogLayer final : public spdlog::sinks::sink {
public:
    explicit RecentLogLayer(RecentLog& ring = recent_log()) : ring_(&ring) {}
    void log(const spdlog::details::log_msg& msg) override;
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    RecentLog* ring_;
};

}  // namespace quillomare::app::diag

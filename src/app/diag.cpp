/*
 * Keeps recent log events in a fixed ring and turns them into report lines. RecentLogLayer::log
 * makes an owned, capped copy of each event and pushes it; newest_lines does the formatting when a
 * report is built, so logging threads hold the lock only for a swap.
 */
#include "app/diag.h"


#include <fmt/format.h>

#include <utility>

namespace quillomare::app::diag {

std::string cap_message(std::string_view text) {
    if (text.size() <= message_cap) return std::string(text);
    std::size_t cut = message_cap;
    // Back over continuation bytes: the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string out(text.substr(0, cut));
    out += "\xE2\x80\xA6";
    return out;
}

std::string_view level_name(quillomare::core::log::Level level) {
    switch (level) {
        case quillomare::core::log::Level::trace: return "TRACE";
        case quillomare::core::log::Level::debug: return "DEBUG";
        case quillomare::core::log::Level::info: return "INFO";
        case quillomare::core::log::Level::warn: return "WARN";
        default: return "ERROR";
    }
}

std::string format_record(const RecentRecord& r) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(r.time.time_since_epoch()).count();
    // Only the time of day is kept: 90,061,001 ms leaves 3,661,001, shown as 01:01:01.001.
    const std::int64_t of_day = ms < 0 ? 0 : ms % 86'400'000;
    return fmt::format("{:02}:{:02}:{:02}.{:03} {:5} {}: {}", of_day / 3'600'000, of_day / 60'000 % 60,
                       of_day / 1000 % 60, of_day % 1000, level_name(r.level), r.target, r.message);
}

void RecentLog::push(RecentRecord record) {
    {
        std::lock_guard lock(mutex_);
        std::swap(slots_[next_], record);
        next_ = (next_ + 1) % ring_capacity;
        if (count_ < ring_capacity) ++count_;
    }
    // `record` now holds the dropped one, freed here, outside the lock.
}

std::size_t RecentLog::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::string RecentLog::newest_lines(std::size_t n) const {
    std::string out;
    std::lock_guard lock(mutex_);
    const std::size_t take = std::min(n, count_);
    // Adding the capacity first keeps the unsigned subtraction from wrapping. With next_ at 5 and
    // 200 to take, reading starts at slot 105 and runs through 299 to slot 4.
    std::size_t i = (next_ + ring_capacity - take) % ring_capacity;
    for (std::size_t k = 0; k < take; ++k, i = (i + 1) % ring_capacity) {
        out += format_record(slots_[i]);
        out += '\n';
    }
    return out;
}

RecentLog& recent_log() {
    // Built on first use, which the language makes safe between threads.
    static RecentLog ring;
    return ring;
}

void RecentLogLayer::log(const spdlog::details::log_msg& msg) {
    RecentRecord r;
    r.level = msg.level;
    // The event only views the caller's buffers, so name and text are copied before it returns.
    r.target.assign(msg.logger_name.data(), msg.logger_name.size());
    r.message = cap_message(std::string_view(msg.payload.data(), msg.payload.size()));
    r.time = msg.time;
    ring_->push(std::move(r));
}

}  // namespace quillomare::app::diag

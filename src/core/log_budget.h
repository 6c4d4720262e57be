#pragma once
// Log lines that outside hosts can cause at will (one per connection they open): at most a
// few per window go out, the rest are counted, and the next line let through is preceded by
// one that says how many were left out. The log stays readable under a flood and still tells
// that there was one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/clock.h"
#include "core/log.h"

namespace quillomare::core::log {

class LineBudget {
public:
    static constexpr std::size_t default_lines = 20;
    static constexpr std::chrono::seconds default_window{10};

    // `what` names the lines in the count ("session-port warnings").
    explicit LineBudget(std::string what, const Clock* clock = &system_clock(), std::size_t lines = default_lines,
                        std::chrono::nanoseconds window = default_window)
        : what_(std::move(what)), clock_(clock), lines_(lines), window_(window) {}

    // True when a line may go out now; after lines were left out, `logger` first says how
    // many. Safe from several threads.
    bool admit(const Logger& logger);

    std::uint64_t left_out_total() const;

private:
    std::string what_;
    const Clock* clock_;
    std::size_t lines_;
    std::chrono::nanoseconds window_;
    mutable std::mutex mutex_;
    MonoTime window_start_{};
    bool started_ = false;
    std::size_t used_ = 0;
    std::uint64_t left_out_ = 0;  // since the last line that went out
    std::uint64_t left_out_total_ = 0;
};

}  // namespace quillomare::core::log

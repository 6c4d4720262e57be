#pragma once
// Per-peer samples of the difference between the two computers' clocks, taken from the
// peer's pings over a 90-second window. Shared between the core (which adds samples) and
// the extended display's receiver (which reads the minimum); guarded by a mutex.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace quillomare::app::core {

class ClockSamples {
public:
    static constexpr std::uint64_t window_ms = 90'000;

    struct Sample {
        std::uint64_t at_ms = 0;
        std::int64_t offset_ms = 0;
    };

    // Adds a sample taken at `now_ms` (Unix ms), drops those older than the window and
    // recomputes the minimum.
    void add(std::uint64_t now_ms, std::int64_t offset_ms);

    std::optional<std::int64_t> min_offset_ms() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<Sample> samples_;
    std::optional<std::int64_t> min_offset_ms_;
};

using SharedClockSamples = std::shared_ptr<ClockSamples>;

}  // namespace quillomare::app::core

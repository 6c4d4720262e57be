#pragma once
// A compact log-linear histogram of 32-bit values (durations in microseconds or
// milliseconds): exact below 64, then 16 sub-buckets per power of two, 480 counters in all.
// Recording is constant-time and allocation-free, so whole windows of them can be swapped
// out under a lock and read afterwards.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace quillomare::platform::video::histogram {

class LatencyHistogram {
public:
    static constexpr std::size_t kBuckets = 480;

    static std::size_t bucket_of(std::uint32_t v);

    void record(std::uint32_t v);
    // Microseconds (or whole milliseconds) of a duration, saturated to 32 bits; a negative
    // duration counts as 0.
    void record_us(std::chrono::nanoseconds d);
    void record_ms(std::chrono::nanoseconds d);

    // The value at percentile `p` (1..100), none when empty: the largest value when the rank
    // reaches the count, else the middle of the bucket that holds the rank (at most `max`).
    std::optional<std::uint32_t> percentile(std::uint32_t p) const;

    // Milliseconds to one decimal place of a microsecond figure: -1 for none.
    static double ms_one_decimal(std::optional<std::uint32_t> us);
    // A whole-number figure as a signed value: -1 for none.
    static std::int64_t or_minus_one(std::optional<std::uint32_t> v) { return v ? std::int64_t{*v} : -1; }

    std::uint32_t count() const { return count_; }
    std::uint32_t max() const { return max_; }
    std::uint64_t total() const { return total_; }
    std::uint32_t bucket(std::size_t i) const { return buckets_[i]; }
    bool empty() const { return count_ == 0; }

private:
    std::array<std::uint32_t, kBuckets> buckets_{};
    std::uint64_t total_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t max_ = 0;
};

// Saturated microseconds and milliseconds of a duration (negative: 0).
std::uint32_t saturated_us(std::chrono::nanoseconds d);
std::uint32_t saturated_ms(std::chrono::nanoseconds d);

}  // namespace quillomare::platform::video::histogram

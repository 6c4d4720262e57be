#include "platform/video/histogram.h"

#include <bit>
#include <cmath>
#include <limits>

namespace quillomare::platform::video::histogram {
namespace {

std::uint32_t saturate(std::int64_t v) {
    if (v <= 0) return 0;
    return v >= std::int64_t{std::numeric_limits<std::uint32_t>::max()} ? std::numeric_limits<std::uint32_t>::max()
                                                                         : static_cast<std::uint32_t>(v);
}

}  // namespace

std::uint32_t saturated_us(std::chrono::nanoseconds d) { return saturate(d.count() / 1000); }
std::uint32_t saturated_ms(std::chrono::nanoseconds d) { return saturate(d.count() / 1'000'000); }

std::size_t LatencyHistogram::bucket_of(std::uint32_t v) {
    if (v < 64) return v;
    const unsigned m = 31 - static_cast<unsigned>(std::countl_zero(v));
    return 16 * (m - 2) + ((v >> (m - 4)) & 15);
}

void LatencyHistogram::record(std::uint32_t v) {
    ++buckets_[bucket_of(v)];
    ++count_;
    if (v > max_) max_ = v;
    total_ += v;
}

void LatencyHistogram::record_us(std::chrono::nanoseconds d) { record(saturated_us(d)); }
void LatencyHistogram::record_ms(std::chrono::nanoseconds d) { record(saturated_ms(d)); }

std::optional<std::uint32_t> LatencyHistogram::percentile(std::uint32_t p) const {
    if (count_ == 0) return std::nullopt;
    // In 64 bits: a u32 count times 100 would overflow.
    const std::uint64_t scaled = std::uint64_t{count_} * p;
    const std::uint64_t rank = std::max<std::uint64_t>(1, (scaled + 99) / 100);
    if (rank >= count_) return max_;
    std::uint64_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
        sum += buckets_[b];
        if (sum < rank) continue;
        if (b < 64) return std::min<std::uint32_t>(static_cast<std::uint32_t>(b), max_);
        const std::uint64_t m = (b - 64) / 16 + 6, s = b & 15;
        const std::uint64_t mid = (std::uint64_t{1} << m) + s * (std::uint64_t{1} << (m - 4)) + (std::uint64_t{1} << (m - 5));
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(mid, max_));
    }
    return max_;
}

double LatencyHistogram::ms_one_decimal(std::optional<std::uint32_t> us) {
    if (!us) return -1.0;
    return std::round(static_cast<double>(*us) / 100.0) / 10.0;
}

}  // namespace quillomare::platform::video::histogram

#include "app/core/base/clock_samples.h"

#include <algorithm>

namespace quillomare::app::core {

void ClockSamples::add(std::uint64_t now_ms, std::int64_t offset_ms) {
    std::lock_guard lock(mutex_);
    samples_.push_back(Sample{now_ms, offset_ms});
    // A sample stamped later than now (the wall clock stepped back) counts as age 0.
    while (!samples_.empty()) {
        const auto& front = samples_.front();
        const std::uint64_t age = now_ms > front.at_ms ? now_ms - front.at_ms : 0;
        if (age <= window_ms) break;
        samples_.pop_front();
    }
    min_offset_ms_.reset();
    for (const auto& s : samples_) min_offset_ms_ = std::min(min_offset_ms_.value_or(s.offset_ms), s.offset_ms);
}

std::optional<std::int64_t> ClockSamples::min_offset_ms() const {
    std::lock_guard lock(mutex_);
    return min_offset_ms_;
}

std::size_t ClockSamples::size() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

}  // namespace quillomare::app::core

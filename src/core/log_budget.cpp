#include "core/log_budget.h"

#include <utility>

namespace quillomare::core::log {

bool LineBudget::admit(const Logger& logger) {
    std::uint64_t left_out = 0;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_->now();
        if (!started_ || now - window_start_ >= window_) {
            started_ = true;
            window_start_ = now;
            used_ = 0;
        }
        if (used_ >= lines_) {
            ++left_out_;
            ++left_out_total_;
            return false;
        }
        ++used_;
        left_out = std::exchange(left_out_, 0);
    }
    if (left_out > 0 && logger)
        logger->warn("{} {} left out — at most {} are written every {} s", left_out, what_, lines_,
                     std::chrono::duration_cast<std::chrono::seconds>(window_).count());
    return true;
}

std::uint64_t LineBudget::left_out_total() const {
    std::lock_guard lock(mutex_);
    return left_out_total_;
}

}  // namespace quillomare::core::log

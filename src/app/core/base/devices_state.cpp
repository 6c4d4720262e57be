#include "app/core/base/devices_state.h"

#include <algorithm>

namespace quillomare::app::core::devices {

void ListPacer::refill(qc::MonoTime now) {
    if (!last_refill_) {
        last_refill_ = now;
        return;
    }
    if (now <= *last_refill_ || interval_.count() <= 0) return;
    const auto steps = static_cast<std::size_t>((now - *last_refill_) / interval_);
    if (steps == 0) return;
    tokens_ = std::min(burst_, tokens_ + std::min(steps, burst_));
    if (tokens_ == burst_)
        last_refill_ = now;
    else
        *last_refill_ += steps * interval_;
}

bool ListPacer::take(qc::MonoTime now) {
    refill(now);
    if (tokens_ == 0) {
        pending_ = true;
        return false;
    }
    --tokens_;
    pending_ = false;
    return true;
}

bool ListPacer::flush(qc::MonoTime now) {
    if (!pending_) return false;
    return take(now);
}

}  // namespace quillomare::app::core::devices

/*
 * Turns the stored stamp into an age and weighs it against a peer's; age_ms loads the atomic once,
 * so its check and its subtraction see the same stamp.
 */
#include "app/clipboard_sync/copy_clock.h"

#include <chrono>

namespace quillomare::app::clipboard_sync {

std::shared_ptr<CopyClock> CopyClock::make(Now now) { return std::shared_ptr<CopyClock>(new CopyClock(std::move(now))); }

std::uint64_t CopyClock::process_now_ms() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

std::optional<std::uint64_t> CopyClock::age_ms() const {
    const auto v = value_.load(std::memory_order_acquire);
    if (v == 0) return std::nullopt;
    const auto now = now_ms();
    // A stamp at 0 ms is stored as 1 and still counts as a change. One later than now gives age 0.
    const auto at = v - 1;
    return now > at ? now - at : 0;
}

bool CopyClock::is_newer_than(std::optional<std::uint64_t> peer_age) const {
    if (!peer_age) return false;
    const auto own = age_ms();
    return own && *own < *peer_age;
}

}  // namespace quillomare::app::clipboard_sync

#include "core/clock.h"

namespace quillomare::core {
namespace {

class SystemClock final : public Clock {
public:
    MonoTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const Clock& system_clock() {
    // Never destroyed: a detached thread (the receiver's decoder finishing its queue) may
    // still read the time while the process exits, and a destroyed clock's call aborts it.
    static const auto* clock = new SystemClock;
    return *clock;
}

std::uint64_t unix_ms(WallTime t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ManualClock::ManualClock()
    : mono_(MonoTime{} + std::chrono::hours(1000)),
      wall_(WallTime{} + std::chrono::seconds(1'704'067'200)) {}

MonoTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

WallTime ManualClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    mono_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClock::jump_wall(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
}

void ManualClock::set_wall(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

}  // namespace quillomare::core

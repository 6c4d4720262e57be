#pragma once
// Monotonic and wall clocks behind one small interface, so that timed logic can be driven
// by a test without sleeping.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace quillomare::core {

using MonoTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual MonoTime now() const = 0;
    virtual WallTime wall_now() const = 0;
};

// The real clocks.
const Clock& system_clock();

// Whole milliseconds since 1970-01-01 UTC; 0 for a time before that.
std::uint64_t unix_ms(WallTime t);

// A clock that moves only when told to. Safe to read from several threads.
class ManualClock final : public Clock {
public:
    ManualClock();  // starts at an arbitrary monotonic instant and 2024-01-01 on the wall

    MonoTime now() const override;
    WallTime wall_now() const override;

    // Moves both clocks forward together.
    void advance(std::chrono::nanoseconds d);
    // Moves the wall clock alone (a system that slept, or a clock set by hand).
    void jump_wall(std::chrono::nanoseconds d);
    void set_wall(WallTime t);

private:
    mutable std::mutex mutex_;
    MonoTime mono_;
    WallTime wall_;
};

}  // namespace quillomare::core

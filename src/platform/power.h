#pragma once
// Keep-awake while computers are linked. One long-lived thread holds the desktop's
// screen-saver inhibit; everyone else only tells it the wanted level, which costs one
// queue push and never blocks. The thread coalesces what queued up and calls the desktop
// only when the level changes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillomare::platform::power {

enum class KeepAwake : std::uint8_t { Off = 0, System = 1, SystemAndDisplay = 2 };

// Never blocks, never fails visibly. A first `Off` starts nothing.
void set_keep_awake(KeepAwake level);

// What carries out a level on the desktop.
class Inhibitor {
public:
    virtual ~Inhibitor() = default;
    // Carries out `level`; false when the desktop refused it (already logged here).
    virtual bool apply(KeepAwake level) = 0;
    // A hold taken earlier is gone (the desktop's service or its bus went away).
    virtual bool lost() { return false; }
};

// org.freedesktop.ScreenSaver on the session bus. The inhibit lives with the connection,
// which is kept while it is held, so the inhibit ends with the process whatever ends it.
// A desktop without the service gets one log line, not a failure.
std::unique_ptr<Inhibitor> screensaver_inhibitor();

// Which levels wake the thread: the core repeats its level every few seconds, and the same
// level again is needed only now and then, for the thread to see whether the desktop
// dropped the hold (its bus restarted); a change always is.
class Repeats {
public:
    static constexpr std::chrono::seconds look_every{30};
    bool wanted(KeepAwake level, std::chrono::steady_clock::time_point now);

private:
    std::optional<KeepAwake> last_;
    std::chrono::steady_clock::time_point next_look_{};
};

// The thread's body: levels in, at most one desktop call per change out.
class Worker {
public:
    explicit Worker(std::unique_ptr<Inhibitor> inhibitor) : inhibitor_(std::move(inhibitor)) {}

    void push(KeepAwake level);
    // Waits for a level, takes every further queued one (the last wins) and carries it out
    // unless it is the one already applied.
    void step();
    KeepAwake applied() const;

private:
    std::unique_ptr<Inhibitor> inhibitor_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<KeepAwake> queue_;
    KeepAwake applied_ = KeepAwake::Off;
};

std::string level_name(KeepAwake level);

}  // namespace quillomare::platform::power

#pragma once
// One running copy per settings folder: an exclusive flock on `instance.lock` in it. The
// kernel drops the lock when the holder ends in any way, so a crashed copy never blocks.

#include <chrono>
#include <filesystem>
#include <functional>

namespace quillomare::platform::single_instance {

class InstanceLock {
public:
    enum class State {
        Unguarded,  // no lock could be taken; the program runs without protection
        Held,       // this process holds the lock while the object lives
        Busy,       // another process holds it and did not let go within the wait
    };

    static InstanceLock unguarded() { return InstanceLock(State::Unguarded, -1); }
    static InstanceLock busy() { return InstanceLock(State::Busy, -1); }
    static InstanceLock held(int fd) { return InstanceLock(State::Held, fd); }

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    State state() const { return state_; }
    bool is_held() const { return state_ == State::Held; }
    bool is_busy() const { return state_ == State::Busy; }

    // Closes the file, which releases the lock.
    void release();

private:
    InstanceLock(State state, int fd) : state_(state), fd_(fd) {}
    State state_;
    int fd_;
};

// What `acquire` needs of the world, replaceable in tests.
struct Hooks {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    // Tries the exclusive lock without blocking; 0 on success, else the errno.
    std::function<int(int fd)> try_lock;
    // Asked before each retry: true ends the wait at once (a stop asked for meanwhile).
    std::function<bool()> give_up = [] { return false; };

    static Hooks real();
};

inline constexpr std::chrono::milliseconds retry_interval{250};

// Takes the lock in `folder`, retrying every 250 ms while another process holds it, until
// `wait` has passed (a wait of 0 tries once) or the hooks give up.
InstanceLock acquire(const std::filesystem::path& folder, std::chrono::seconds wait);
InstanceLock acquire(const std::filesystem::path& folder, std::chrono::seconds wait, const Hooks& hooks);

}  // namespace quillomare::platform::single_instance

#pragma once
// When this computer's clipboard content last changed, shared by the clipboard thread
// (which stamps it) and the core (which compares peers' ages with it). One atomic: 0 means
// no change yet, else the change's time in milliseconds plus one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillomare::app::clipboard_sync {

class CopyClock {
public:
    // Milliseconds since a fixed start instant; tests drive it by hand.
    using Now = std::function<std::uint64_t()>;

    // A clock holding 0, on the process-wide monotonic start instant unless `now` is given.
    static std::shared_ptr<CopyClock> make(Now now = {});

    // Milliseconds since the process-wide start instant (taken on first use).
    static std::uint64_t process_now_ms();

    std::uint64_t now_ms() const { return now_ ? now_() : process_now_ms(); }
    void stamp() { value_.store(now_ms() + 1, std::memory_order_release); }
    // None before the first change; never negative.
    std::optional<std::uint64_t> age_ms() const;
    // True only when a peer gave an age and our own copy is strictly younger than it.
    bool is_newer_than(std::optional<std::uint64_t> peer_age) const;

private:
    explicit CopyClock(Now now) : now_(std::move(now)) {}
    std::atomic<std::uint64_t> value_{0};
    Now now_;
};

}  // namespace quillomare::app::clipboard_sync

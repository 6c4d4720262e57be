#pragma once
// The native drag source on X11: received files dragged into whatever window is under the
// pointer. A thread of its own (qm-dragsource) raises an invisible InputOnly shield under
// the cursor and waits up to 1 s for the left button; the press starts an XDND (version 5)
// drag with the shield as source. The target's data request is answered once the fetch has
// the files, and the drop counts as delivered only when the target confirms it after that
// answer. No X11 header leaks from here.

#include "platform/input.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::platform::linux {

// The paths a drop offers for `items`: the path itself when its last component is the
// item's name, else a hard link (or a copy) named after it in "named/{k}" beside it;
// folders under another name, and items that cannot be exposed, are left out with a warning.
std::vector<std::string> offered_paths(const std::vector<input::LandedItem>& items);

// After a cancel, up to three times: `pause` (false: stop watching), then, while the drag
// still runs, say so and wake it again. Still running after the third wake, it is stuck.
inline constexpr std::chrono::seconds cancel_watch_pause{1};
void watch_cancel(const std::function<bool()>& still_running, const std::function<void()>& wake,
                  const std::function<bool(std::chrono::milliseconds)>& pause);

class XdndSource {
public:
    enum State : std::uint8_t { Idle = 0, Starting = 1, Live = 2, Dropped = 3, Ended = 4, NeverEngaged = 5, Refused = 6 };

    explicit XdndSource(std::string display);
    ~XdndSource();

    // Fails with "a native drag session is already live" while one starts or runs. Returns
    // once the shield is mapped (or the session already ended).
    input::Result start(std::vector<input::NativeDragItem> items, std::shared_ptr<input::DragFetch> fetch);
    // Ends a drag that starts or runs: its loop sees the flag, tells the target the drag
    // left (XdndLeave), refuses a data request still waiting and lets go of its grabs. No key
    // is injected: with the grab gone it would reach the user's focused window. A watchdog
    // re-wakes a loop that does not end.
    void cancel();
    std::optional<input::NativeDragOutcome> take_outcome();
    bool live() const { return state_.load() == Starting; }
    // The action the target finished with: copy 1, move 2, link 4; 0 before.
    std::uint8_t effect() const { return effect_.load(); }
    State state() const { return static_cast<State>(state_.load()); }

    struct Session;

private:
    void join();
    void start_watchdog();  // with mutex_ held
    void stop_watchdog();

    std::string display_;
    std::atomic<std::uint8_t> state_{Idle};
    std::atomic<std::uint8_t> effect_{0};
    std::mutex mutex_;
    std::thread thread_;
    std::shared_ptr<Session> session_;
    std::thread watchdog_;
    std::atomic<bool> watching_{false};
    std::mutex watch_mutex_;
    std::condition_variable watch_cv_;
    bool watch_stop_ = false;
};

}  // namespace quillomare::platform::linux

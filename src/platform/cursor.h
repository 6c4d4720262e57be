#pragma once
// Hiding this computer's own mouse cursor (the receiver of an extended display hides it
// over the picture). The state last asked for is one process-wide flag; only a change
// reaches the display server, so hide, hide, show leaves the cursor visible.

#include <atomic>
#include <functional>

namespace quillomare::platform {

// Hides (true) or shows the cursor. On X11 through XFixes on a connection of its own,
// which the server undoes when that connection closes: a crash never leaves it hidden.
void set_cursor_hidden(bool hidden);

// The flag and its one call per change, with the call replaceable in tests.
class CursorFlag {
public:
    using Apply = std::function<void(bool hidden)>;
    explicit CursorFlag(Apply apply) : apply_(std::move(apply)) {}
    void set(bool hidden) {
        if (hidden_.exchange(hidden) != hidden) apply_(hidden);
    }
    bool hidden() const { return hidden_.load(); }

private:
    Apply apply_;
    std::atomic<bool> hidden_{false};
};

}  // namespace quillomare::platform

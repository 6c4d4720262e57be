#pragma once
// Every single-shot timer of the UI bridge goes through this, so that tests advance time
// instead of waiting. A timer tied to a context object is dropped with it: a closure that
// clears a window's text never runs once the window is gone.

#include <QObject>

#include <chrono>
#include <functional>

namespace quillomare::exe {

class UiTimers {
public:
    virtual ~UiTimers() = default;
    virtual void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) = 0;
};

// The event loop's own timers.
class QtUiTimers final : public UiTimers {
public:
    void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
};

}  // namespace quillomare::exe

#pragma once
// A value that one owner updates and other tasks read whenever they need the current one
// (the device name and the capability tokens the listener puts into each greeting).

#include <memory>
#include <mutex>

namespace quillomare::core {

template <typename T>
class Watch {
    struct State {
        mutable std::mutex mutex;
        T value;
    };

public:
    explicit Watch(T initial = T{}) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }

    // Copies share the value.
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }
    void set(T value) {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace quillomare::core

#pragma once
// A task: a coroutine on its own strand that its owner aborts. Aborting emits a
// terminal cancellation on the task's strand; the coroutine stops at its next wait.

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

namespace quillomare::net {

class Task {
public:
    Task() = default;
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            abort();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { abort(); }

    // `make` returns the awaitable to run; it starts on the task's strand.
    template <class Make>
    static Task spawn(const asio::any_io_executor& executor, Make make) {
        Task t;
        t.state_ = std::make_shared<State>(asio::make_strand(executor));
        auto state = t.state_;
        asio::co_spawn(state->strand, run(state, make()),
                       asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) {
                           state->done.store(true);
                       }));
        return t;
    }

    // Returns at once; the task ends on its strand.
    void abort() {
        if (!state_) return;
        auto state = std::move(state_);
        asio::post(state->strand, [state] {
            if (!state->done.load()) state->signal.emit(asio::cancellation_type::terminal);
        });
    }

    bool running() const { return state_ && !state_->done.load(); }

    // The task's strand; valid while the task is held.
    asio::any_io_executor executor() const { return state_->strand; }

private:
    struct State;

    // `done` is set on the strand as the body's last step, so an abort (which emits on the
    // strand too) never reaches the cancellation handlers of a finished coroutine: those
    // would point into its freed frame.
    static asio::awaitable<void> run(std::shared_ptr<State> state, asio::awaitable<void> body) {
        try {
            co_await std::move(body);
        } catch (...) {
            state->done.store(true);
            throw;
        }
        state->done.store(true);
    }

    struct State {
        explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
        asio::strand<asio::any_io_executor> strand;
        asio::cancellation_signal signal;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};

}  // namespace quillomare::net

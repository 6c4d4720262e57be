#pragma once
// Bounded multi-producer queues between tasks, with the close rules sessions rely on:
// - the receiver sees the queue closed once every sender is gone and the queued values
//   have been taken;
// - senders see it closed as soon as the receiver is gone (queued values are dropped).
//
// A receiver waits on a doorbell that pushes and closes ring. Several queues may share one
// doorbell, so one task can wait on all of them and still choose which to serve first.
// A sender waiting for room is woken once the queue has drained to half its capacity, so a
// producer that outruns its consumer is woken once per half a queue, not once per item.

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace quillomare::net::queue {

namespace detail {
// Tells whether the execution context is shutting down. asio's channels must not be
// touched once their service has abandoned its waiters, and tasks' frames (whose queue
// handles ring doorbells when they go) are destroyed after that. Being registered after
// the channel service, this one is shut down before it.
class ShutdownFlag : public asio::execution_context::service {
public:
    using key_type = ShutdownFlag;
    static inline asio::execution_context::id id;
    explicit ShutdownFlag(asio::execution_context& context) : service(context) {}
    bool is_down() const { return down_.load(std::memory_order_acquire); }

private:
    void shutdown() override { down_.store(true, std::memory_order_release); }
    std::atomic<bool> down_{false};
};
}  // namespace detail

// Wakes a waiting task. A ring while nobody waits is kept (at most one), so a wait that
// starts after a ring returns at once; waiters re-check their condition after waking.
class Doorbell {
public:
    explicit Doorbell(const asio::any_io_executor& executor)
        : channel_(executor, 1),
          shutdown_(&asio::use_service<detail::ShutdownFlag>(asio::query(executor, asio::execution::context))) {}

    void ring() {
        if (!shutdown_->is_down()) channel_.try_send(std::error_code{}, 0);
    }
    // Every present and later wait returns at once.
    void close() {
        if (!shutdown_->is_down()) channel_.close();
    }
    // The waiter resumes as a continuation of whoever rang: on that thread, after the
    // ringing task yields, rather than waking another thread of the pool for it; but always
    // on its own executor, so a waiter on a strand stays on its strand. Out of
    // line: GCC compiles a coroutine defined in a header into every file that includes it.
    asio::awaitable<void> wait();

private:
    asio::experimental::concurrent_channel<void(std::error_code, int)> channel_;
    detail::ShutdownFlag* shutdown_;
};

enum class SendResult { Sent, Full, Closed };
enum class ReceiveResult { Item, Empty, Closed };

namespace detail {
template <class T>
struct State {
    State(const asio::any_io_executor& executor, std::size_t cap, std::shared_ptr<Doorbell> bell)
        : capacity(cap), items_bell(std::move(bell)), room_bell(executor) {}

    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::shared_ptr<Doorbell> items_bell;  // the receiver waits here
    Doorbell room_bell;                    // senders of a full queue wait here
    std::function<void()> on_receiver_gone;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) *this = Sender(other);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Queues `value` if there is room; on Full or Closed `value` is left as it was.
    SendResult try_send(T& value) { return push(*state_, value); }
    SendResult try_send(T&& value) { return push(*state_, value); }

    // Waits for room; false when the receiver is gone.
    asio::awaitable<bool> send(T value) {
        auto state = state_;
        for (;;) {
            switch (push(*state, value)) {
                case SendResult::Sent: co_return true;
                case SendResult::Closed: co_return false;
                case SendResult::Full: co_await state->room_bell.wait(); break;
            }
        }
    }

    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Closes this handle now, as if it had been dropped.
    void reset() { release(); }

private:
    static SendResult push(detail::State<T>& state, T& value) {
        {
            std::lock_guard lock(state.mutex);
            if (!state.receiver_alive) return SendResult::Closed;
            if (state.items.size() >= state.capacity) return SendResult::Full;
            state.items.push_back(std::move(value));
        }
        state.items_bell->ring();
        return SendResult::Sent;
    }

    void release() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->items_bell->ring();
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    ReceiveResult try_receive(T& out) { return pop(*state_, out); }

    // The next value; none once the queue is closed and drained.
    asio::awaitable<std::optional<T>> receive() {
        auto state = state_;
        T value;
        for (;;) {
            switch (pop(*state, value)) {
                case ReceiveResult::Item: co_return std::optional<T>(std::move(value));
                case ReceiveResult::Closed: co_return std::nullopt;
                case ReceiveResult::Empty: co_await state->items_bell->wait(); break;
            }
        }
    }

    // The doorbell this receiver waits on (shared when the queue was made with one).
    Doorbell& doorbell() { return *state_->items_bell; }

    // Runs `hook` once when this receiver goes (before senders learn it).
    void on_drop(std::function<void()> hook) {
        std::lock_guard lock(state_->mutex);
        state_->on_receiver_gone = std::move(hook);
    }

    void reset() { release(); }

private:
    static ReceiveResult pop(detail::State<T>& state, T& out) {
        {
            std::lock_guard lock(state.mutex);
            if (state.items.empty()) return state.senders == 0 ? ReceiveResult::Closed : ReceiveResult::Empty;
            out = std::move(state.items.front());
            state.items.pop_front();
            if (state.items.size() > state.capacity / 2) return ReceiveResult::Item;
        }
        state.room_bell.ring();
        return ReceiveResult::Item;
    }

    void release() {
        if (!state_) return;
        std::function<void()> hook;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->items);
            hook = std::move(state_->on_receiver_gone);
        }
        if (hook) hook();
        state_->room_bell.close();
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

// A queue holding at most `capacity` values. The receiver waits on `doorbell` when given
// (shared with other queues), else on one of its own.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(const asio::any_io_executor& executor, std::size_t capacity,
                                       std::shared_ptr<Doorbell> doorbell = nullptr) {
    if (!doorbell) doorbell = std::make_shared<Doorbell>(executor);
    auto state = std::make_shared<detail::State<T>>(executor, capacity, std::move(doorbell));
    return {Sender<T>(state), Receiver<T>(std::move(state))};
}

}  // namespace quillomare::net::queue

#pragma once
// The core's queues: multi-producer, single-consumer, bounded or unbounded, with the three
// ways of sending (wait for room inside a runtime task, block a plain thread, or offer
// without waiting) and a doorbell that wakes the one consumer.
//
// The consumer never waits on a queue itself: it polls its queues in the order it chooses
// and sleeps on its doorbell when none is ready, so no item is ever lost to a cancelled
// receive. A queue is closed for the consumer once every sender is gone and it is empty;
// it is closed for the senders once the receiver is gone, and whatever was still queued is
// dropped then.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quillomare::app::core::queue {

// Wakes the consumer from any thread. The consumer's waits run on `executor`, which must be
// a strand (or an executor run by one thread): ringing posts the wake-up there, so it can
// never slip in between the consumer's last look at its queues and its sleep.
class Doorbell : public std::enable_shared_from_this<Doorbell> {
public:
    static std::shared_ptr<Doorbell> make(asio::any_io_executor executor);

    // Cheap when already rung and not yet consumed.
    void ring();

    // Returns after a ring (also one that came before the call) or at `deadline` (none:
    // only a ring). Only the consumer calls this, on its executor.
    asio::awaitable<void> wait(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::uint64_t rings() const { return rings_.load(std::memory_order_relaxed); }

private:
    explicit Doorbell(asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

    asio::any_io_executor executor_;
    asio::steady_timer timer_;  // touched only on executor_
    std::atomic<bool> pending_{false};
    std::atomic<std::uint64_t> rings_{0};
};

enum class SendStatus { Sent, Full, Closed };

namespace detail {

// A one-shot wake-up for a task waiting for room.
using RoomSignal = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

template <typename T>
struct State {
    explicit State(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity;  // 0: unbounded
    std::size_t senders = 0;
    // Mirrors of items.size() and senders == 0, written under the mutex, read without it by
    // the consumer's polls.
    std::atomic<std::size_t> count{0};
    std::atomic<bool> no_senders{false};
    bool receiver_gone = false;
    std::shared_ptr<Doorbell> bell;
    std::condition_variable room;                          // blocked threads
    std::vector<std::shared_ptr<RoomSignal>> room_waiters;  // suspended tasks

    bool full() const { return capacity != 0 && items.size() >= capacity; }

    // Called with the mutex held; the signals are fired after it is released.
    std::vector<std::shared_ptr<RoomSignal>> take_waiters() {
        std::vector<std::shared_ptr<RoomSignal>> out;
        out.swap(room_waiters);
        return out;
    }
};

inline void fire(std::vector<std::shared_ptr<RoomSignal>>& waiters) {
    for (auto& w : waiters) w->try_send(asio::error_code{}, true);
}

}  // namespace detail

template <typename T>
class Receiver;

// A sending end. Copies are further senders; the queue closes for the consumer when the
// last one is gone.
template <typename T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            add_ref();
        }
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

    // Hands the item over if there is room now. The item is moved from only on Sent.
    SendStatus try_send(T&& item) { return push(std::move(item), false); }

    // Ignores the capacity. Only for what must never be lost to a full queue (the stop).
    SendStatus send_past_capacity(T&& item) { return push(std::move(item), true); }

    // Waits for room; false (item dropped) when the receiver is gone. Runtime tasks only.
    asio::awaitable<bool> send(T item) {
        for (;;) {
            switch (push(std::move(item), false)) {  // moves only on Sent
                case SendStatus::Sent: co_return true;
                case SendStatus::Closed: co_return false;
                case SendStatus::Full: break;
            }
            auto signal = std::make_shared<detail::RoomSignal>(co_await asio::this_coro::executor, 1);
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receiver_gone) co_return false;
                if (!state_->full()) continue;
                state_->room_waiters.push_back(signal);
            }
            auto [ec, woken] = co_await signal->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            (void)woken;
            if (ec) co_return false;  // cancelled: the task is being torn down
        }
    }

    // Blocks the calling thread until there is room; false when the receiver is gone.
    // Never from inside a runtime task.
    bool send_blocking(T item) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        state_->room.wait(lock, [&] { return state_->receiver_gone || !state_->full(); });
        if (state_->receiver_gone) return false;
        state_->items.push_back(std::move(item));
        state_->count.store(state_->items.size(), std::memory_order_release);
        auto bell = state_->bell;
        lock.unlock();
        if (bell) bell->ring();
        return true;
    }

    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    template <typename>
    friend class Receiver;
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);

    explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) { add_ref(); }

    void add_ref() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
        state_->no_senders.store(false, std::memory_order_release);
    }
    void release() {
        if (!state_) return;
        std::shared_ptr<Doorbell> bell;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->no_senders.store(true, std::memory_order_release);
                bell = state_->bell;
            }
        }
        if (bell) bell->ring();  // the consumer sees the queue close
        state_.reset();
    }
    SendStatus push(T&& item, bool past_capacity) {
        if (!state_) return SendStatus::Closed;
        std::shared_ptr<Doorbell> bell;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return SendStatus::Closed;
            if (!past_capacity && state_->full()) return SendStatus::Full;
            state_->items.push_back(std::move(item));
            state_->count.store(state_->items.size(), std::memory_order_release);
            bell = state_->bell;
        }
        if (bell) bell->ring();
        return SendStatus::Sent;
    }

    std::shared_ptr<detail::State<T>> state_;
};

// The one receiving end. Destroying it closes the queue for every sender and drops what
// was still queued.
template <typename T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    explicit operator bool() const { return state_ != nullptr; }

    // From now on every item and every close rings `bell`; rings at once when something is
    // already queued.
    void attach(std::shared_ptr<Doorbell> bell) {
        if (!state_) return;
        bool ring = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->bell = bell;
            ring = !state_->items.empty() || state_->senders == 0;
        }
        if (ring && bell) bell->ring();
    }

    std::optional<T> try_receive() {
        if (!state_) return std::nullopt;
        std::optional<T> out;
        std::vector<std::shared_ptr<detail::RoomSignal>> waiters;
        bool was_full = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) return std::nullopt;
            was_full = state_->full();
            out.emplace(std::move(state_->items.front()));
            state_->items.pop_front();
            state_->count.store(state_->items.size(), std::memory_order_release);
            if (was_full) waiters = state_->take_waiters();
        }
        if (was_full) {
            state_->room.notify_all();
            detail::fire(waiters);
        }
        return out;
    }

    bool ready() const { return state_ && state_->count.load(std::memory_order_acquire) != 0; }
    // Every sender is gone and nothing is left to take.
    bool closed() const {
        if (!state_) return true;
        // Senders first: an item pushed by the last sender is counted before it leaves.
        return state_->no_senders.load(std::memory_order_acquire) &&
               state_->count.load(std::memory_order_acquire) == 0;
    }
    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }
    std::size_t capacity() const { return state_ ? state_->capacity : 0; }

    // A further sender, for tasks the consumer itself starts.
    Sender<T> make_sender() const { return state_ ? Sender<T>(state_) : Sender<T>(); }

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        std::vector<std::shared_ptr<detail::RoomSignal>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->bell.reset();
            dropped.swap(state_->items);
            state_->count.store(0, std::memory_order_release);
            waiters = state_->take_waiters();
        }
        state_->room.notify_all();
        detail::fire(waiters);
        state_.reset();
        // `dropped` goes here, outside the lock: payloads may own sessions and tasks.
    }

private:
    template <typename U>
    friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}

    std::shared_ptr<detail::State<T>> state_;
};

inline constexpr std::size_t unbounded = 0;

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
    auto state = std::make_shared<detail::State<T>>(capacity);
    Sender<T> tx(state);
    Receiver<T> rx(state);
    return {std::move(tx), std::move(rx)};
}

}  // namespace quillomare::app::core::queue

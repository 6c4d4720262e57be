#pragma once
// Multi-producer, single-consumer queues between tasks and threads, bounded or unbounded,
// with the close rules sessions and the core rely on:
// - the receiver sees the queue closed once every sender is gone and the queued values
//   have been taken;
// - senders see it closed as soon as the receiver is gone (queued values are dropped).
//
// A receiver waits on a bell that pushes and the last sender's leaving ring. Several queues
// may share one bell, so one consumer can wait on all of them and still choose which to
// serve first; a task may also wait with a deadline (`receive_until`). A sender waits for
// room inside a task (`send`), blocks a plain thread (`send_blocking`) or offers without
// waiting (`try_send`). Waiting senders are woken once the queue has drained to half its
// capacity, so a producer that outruns its consumer is woken once per half a queue, not
// once per item.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace quillomare::net::queue {

class Doorbell;

namespace detail {
// Tells whether the execution context is shutting down. asio's channels must not be
// touched once their service has abandoned its waiters, and tasks' frames (whose queue
// handles ring doorbells when they go) are destroyed after that. Being registered after
// the channel service, this one is shut down before it.
//
// It also keeps the tasks asleep on this context's doorbells: at the shutdown it lets go of
// them, as asio's own services let go of the operations they hold, so that a task and the
// queue that would have woken it, each keeping the other, are freed.
class ShutdownFlag : public asio::execution_context::service {
public:
    using key_type = ShutdownFlag;
    static inline asio::execution_context::id id;
    explicit ShutdownFlag(asio::execution_context& context) : service(context) {}
    bool is_down() const { return down_.load(std::memory_order_acquire); }

private:
    friend class queue::Doorbell;
    void shutdown() override;

    std::atomic<bool> down_{false};
    // Guards the waits of every doorbell of this context, and the list of those with a
    // sleeping task.
    std::mutex mutex_;
    Doorbell* sleeping_ = nullptr;
};

inline ShutdownFlag* shutdown_flag(const asio::any_io_executor& executor) {
    auto& context = asio::query(executor, asio::execution::context);
    if (!asio::has_service<ShutdownFlag>(context)) {
        // The channel service first, so that this one is shut down before it.
        asio::experimental::concurrent_channel<void(std::error_code, int)> registers_its_service(executor, 1);
    }
    return &asio::use_service<ShutdownFlag>(context);
}
}  // namespace detail

// What a queue rings for its receiver. A ring is never lost: one that comes while nobody
// waits ends the next wait at once, so waiters re-check their queues after waking.
class Bell {
public:
    virtual ~Bell() = default;
    // From any thread.
    virtual void ring() = 0;
    // A value was just queued: rung by the sender after its push, with no lock held.
    virtual void ring_after_push() { ring(); }
    // Only the receiver waits, on its own executor.
    virtual asio::awaitable<void> wait() = 0;
};

// A bell for tasks, cheap to race against other waits. The waiter resumes on its own
// executor, so a waiter on a strand stays on its strand. By default it resumes as a
// continuation of whoever rang: on that thread, after the ringing task yields, rather than
// waking another thread of the pool for it. One made to wake `at_once` is resumed inside a
// push made on a thread that runs its executor (on a strand, one that runs nothing else at
// the time), before the push returns: one trip through the scheduler less for every packet,
// where the waiter is a short loop that only moves packets on (a session's pumps and the
// task that takes its packets). Other rings wake it as a continuation still, so it never
// runs inside a sender's handle going away.
class Doorbell final : public Bell {
public:
    enum class Wake { queued, at_once };

    explicit Doorbell(const asio::any_io_executor& executor, Wake wake = Wake::queued);
    ~Doorbell() override;
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    void ring() override { wake(false); }
    void ring_after_push() override { wake(wake_ == Wake::at_once); }
    // Out of line: GCC compiles a coroutine defined in a header into every file that
    // includes it.
    asio::awaitable<void> wait() override;

    // The task asleep here: its completion handler, kept until a ring, a cancel or the
    // shutdown.
    struct Waiter {
        virtual ~Waiter() = default;
        // Runs the handler (at once where it may, else queued on its executor) and frees
        // this.
        virtual void complete(std::error_code ec, bool at_once) = 0;
        asio::cancellation_slot slot;
    };

private:
    friend class detail::ShutdownFlag;
    struct Sleep;
    struct Canceller;

    void wake(bool at_once);
    void cancel();
    void sleep(std::unique_ptr<Waiter> waiter);
    // Under the registry's mutex.
    bool take_ring();
    std::unique_ptr<Waiter> take_waiter();

    detail::ShutdownFlag* registry_;
    Wake wake_;
    // Under the registry's mutex.
    bool rung_ = false;
    std::unique_ptr<Waiter> waiter_;
    Doorbell* prev_ = nullptr;  // in the registry's list while a task sleeps here
    Doorbell* next_ = nullptr;
};

// A bell for a consumer that polls its queues in its own order and also sleeps until a
// deadline. Its waits run on `executor`, which must be a strand (or an executor run by one
// thread): ringing runs the wake-up there (at once when the ringer is there already, else
// posted), so it can never slip in between the consumer's last look at its queues and its
// sleep.
class TimedDoorbell final : public Bell, public std::enable_shared_from_this<TimedDoorbell> {
public:
    static std::shared_ptr<TimedDoorbell> make(asio::any_io_executor executor);

    // Cheap when already rung and not yet consumed.
    void ring() override;

    // Returns after a ring (also one that came before the call) or at `deadline` (none:
    // only a ring).
    asio::awaitable<void> wait(std::optional<std::chrono::steady_clock::time_point> deadline);
    asio::awaitable<void> wait() override { return wait(std::nullopt); }

    std::uint64_t rings() const { return rings_.load(std::memory_order_relaxed); }

private:
    explicit TimedDoorbell(asio::any_io_executor executor) : executor_(executor), timer_(executor) {}

    asio::any_io_executor executor_;
    asio::steady_timer timer_;  // touched only on executor_
    std::atomic<bool> pending_{false};
    std::atomic<std::uint64_t> rings_{0};
};

// A bell for a plain thread that serves its queues in a loop and sleeps in between. A ring
// is never lost: one that comes while the thread is busy ends its next wait at once.
class ThreadBell final : public Bell {
public:
    void ring() override;
    // Until a ring or `deadline` (none: only a ring).
    void wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);
    // For a receiver's own waits; they block the thread.
    asio::awaitable<void> wait() override;
    std::uint64_t waits() const { return waits_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool rung_ = false;
    std::atomic<std::uint64_t> waits_{0};
};

enum class SendResult { Sent, Full, Closed };
enum class ReceiveResult { Item, Empty, Closed };

inline constexpr std::size_t unbounded = 0;

namespace detail {

// A one-shot wake-up for a task waiting for room.
class RoomSignal {
public:
    explicit RoomSignal(const asio::any_io_executor& executor)
        : channel_(executor, 1), shutdown_(shutdown_flag(executor)) {}
    void fire() {
        if (!shutdown_->is_down()) channel_.try_send(std::error_code{}, 0);
    }
    // False when the wait was cancelled: the task is being torn down.
    asio::awaitable<bool> wait();

private:
    asio::experimental::concurrent_channel<void(std::error_code, int)> channel_;
    ShutdownFlag* shutdown_;
};

template <class T>
struct State {
    explicit State(std::size_t cap, std::shared_ptr<Bell> b = nullptr) : capacity(cap), bell(std::move(b)) {}

    std::mutex mutex;
    std::deque<T> items;
    std::size_t capacity;  // 0: unbounded
    std::size_t senders = 0;
    // Mirrors of items.size() and senders == 0, written under the mutex, read without it by
    // a consumer's polls.
    std::atomic<std::size_t> count{0};
    std::atomic<bool> no_senders{false};
    bool receiver_gone = false;
    std::shared_ptr<Bell> bell;  // the receiver waits here; none until attached
    // A push rings the bell only once this many values are queued (the receiver's batched
    // wait sets it); leaving senders always ring.
    std::size_t ring_at = 1;
    std::function<void()> on_receiver_gone;
    // Senders waiting for room: threads on the condition variable, tasks on their signals.
    std::condition_variable room;
    std::size_t blocked_threads = 0;
    std::vector<std::shared_ptr<RoomSignal>> room_waiters;

    bool full() const { return capacity != unbounded && items.size() >= capacity; }
    bool room_wanted() const { return blocked_threads != 0 || !room_waiters.empty(); }
};

// Wakes every sender waiting for room; called without the mutex.
inline void wake(std::condition_variable& room, bool threads, std::vector<std::shared_ptr<RoomSignal>>& waiters) {
    if (threads) room.notify_all();
    for (auto& w : waiters) w->fire();
}

}  // namespace detail

template <class T>
class Receiver;

// A sending end. Copies are further senders; the queue closes for the receiver when the
// last one is gone.
template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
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
    SendResult try_send(T& value) { return push(value, false); }
    SendResult try_send(T&& value) { return push(value, false); }

    // Ignores the capacity. Only for what must never be lost to a full queue (the stop).
    SendResult send_past_capacity(T&& value) { return push(value, true); }

    // Queues `value` like try_send but leaves the receiver asleep: for a value that can wait
    // for the receiver's next wake-up, when the receiver also wakes on a deadline of its own.
    SendResult try_send_quietly(T&& value) {
        if (!state_) return SendResult::Closed;
        return push(state_, value, false, false);
    }

    // Waits for room; false (value dropped) when the receiver is gone. Runtime tasks only.
    asio::awaitable<bool> send(T value) {
        auto state = state_;  // the handle may go while this waits
        if (!state) co_return false;
        for (;;) {
            switch (push(state, value, false)) {
                case SendResult::Sent: co_return true;
                case SendResult::Closed: co_return false;
                case SendResult::Full: break;
            }
            auto signal = std::make_shared<detail::RoomSignal>(co_await asio::this_coro::executor);
            {
                std::lock_guard lock(state->mutex);
                if (state->receiver_gone) co_return false;
                if (!state->full()) continue;
                state->room_waiters.push_back(signal);
            }
            if (!co_await signal->wait()) co_return false;
        }
    }

    // Values queued and not yet taken (a lock-free reading: a sender's view of its backlog).
    std::size_t queued() const { return state_ ? state_->count.load(std::memory_order_acquire) : 0; }

    // Blocks the calling thread until there is room; false when the receiver is gone.
    // Never from inside a runtime task.
    bool send_blocking(T value) {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        ++state_->blocked_threads;
        state_->room.wait(lock, [&] { return state_->receiver_gone || !state_->full(); });
        --state_->blocked_threads;
        if (state_->receiver_gone) return false;
        state_->items.push_back(std::move(value));
        state_->count.store(state_->items.size(), std::memory_order_release);
        auto bell = state_->bell;
        lock.unlock();
        if (bell) bell->ring();
        return true;
    }

    // The receiver is gone.
    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

    // Closes this handle now, as if it had been dropped.
    void reset() { release(); }

private:
    template <class>
    friend class Receiver;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make(std::size_t capacity, std::shared_ptr<Bell> bell);

    explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { add_ref(); }

    SendResult push(T& value, bool past_capacity) {
        if (!state_) return SendResult::Closed;
        return push(state_, value, past_capacity);
    }
    static SendResult push(const std::shared_ptr<detail::State<T>>& state, T& value, bool past_capacity,
                           bool ring = true) {
        std::shared_ptr<Bell> bell;
        {
            std::lock_guard lock(state->mutex);
            if (state->receiver_gone) return SendResult::Closed;
            if (!past_capacity && state->full()) return SendResult::Full;
            state->items.push_back(std::move(value));
            state->count.store(state->items.size(), std::memory_order_release);
            if (ring && state->items.size() >= state->ring_at) bell = state->bell;
        }
        if (bell) bell->ring_after_push();
        return SendResult::Sent;
    }

    void add_ref() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
        state_->no_senders.store(false, std::memory_order_release);
    }
    void release() {
        if (!state_) return;
        std::shared_ptr<Bell> bell;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) {
                state_->no_senders.store(true, std::memory_order_release);
                bell = state_->bell;
            }
        }
        if (bell) bell->ring();  // the receiver sees the queue close
        state_.reset();
    }

    std::shared_ptr<detail::State<T>> state_;
};

// The one receiving end. Dropping it closes the queue for every sender and drops what was
// still queued.
template <class T>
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

    ReceiveResult try_receive(T& out) {
        return pop([&](T& front) { out = std::move(front); });
    }

    std::optional<T> try_receive() {
        std::optional<T> out;
        pop([&](T& front) { out.emplace(std::move(front)); });
        return out;
    }

    // The next value; none once the queue is closed and drained. Needs a bell.
    asio::awaitable<std::optional<T>> receive() {
        auto state = state_;
        if (!state) co_return std::nullopt;
        for (;;) {
            std::optional<T> out;
            switch (pop([&](T& front) { out.emplace(std::move(front)); })) {
                case ReceiveResult::Item: co_return out;
                case ReceiveResult::Closed: co_return std::nullopt;
                case ReceiveResult::Empty: co_await state->bell->wait(); break;
            }
        }
    }

    // The next value into `out` (Item); Closed once the queue is closed and drained; Empty
    // when nothing came by `deadline`. Needs a bell that can be raced against a timer (a
    // Doorbell).
    asio::awaitable<ReceiveResult> receive_until(std::chrono::steady_clock::time_point deadline,
                                                 std::optional<T>& out) {
        using namespace asio::experimental::awaitable_operators;
        auto state = state_;
        if (!state) co_return ReceiveResult::Closed;
        for (;;) {
            const auto got = pop([&](T& front) { out.emplace(std::move(front)); });
            if (got != ReceiveResult::Empty) co_return got;
            if (std::chrono::steady_clock::now() >= deadline) co_return ReceiveResult::Empty;
            asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
            co_await (state->bell->wait() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        }
    }

    // As `receive_until`, but the wait lasts until `batch` values are queued (or the queue
    // closes, or `deadline`), and pushes before that ring nobody: a producer slower than its
    // consumer wakes it once per batch instead of once per value. Whatever is queued by the
    // deadline is taken then; the front value goes into `out`.
    asio::awaitable<ReceiveResult> receive_batch_until(std::size_t batch, std::chrono::steady_clock::time_point deadline,
                                                       std::optional<T>& out) {
        using namespace asio::experimental::awaitable_operators;
        auto state = state_;
        if (!state) co_return ReceiveResult::Closed;
        struct RingEachPush {
            detail::State<T>& state;
            ~RingEachPush() {
                std::lock_guard lock(state.mutex);
                state.ring_at = 1;
            }
        } restore{*state};
        for (;;) {
            bool enough = false;
            {
                std::lock_guard lock(state->mutex);
                enough = state->items.size() >= batch || state->senders == 0;
                state->ring_at = enough ? 1 : batch;
            }
            if (enough || std::chrono::steady_clock::now() >= deadline)
                co_return pop([&](T& front) { out.emplace(std::move(front)); });
            asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
            co_await (state->bell->wait() || timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        }
    }

    // Lock-free polls for a consumer that serves several queues in its own order.
    bool ready() const { return state_ && state_->count.load(std::memory_order_acquire) != 0; }
    // Every sender is gone and nothing is left to take.
    bool closed() const {
        if (!state_) return true;
        // Senders first: an item pushed by the last sender is counted before it leaves.
        return state_->no_senders.load(std::memory_order_acquire) &&
               state_->count.load(std::memory_order_acquire) == 0;
    }
    // Every sender is gone, while values may still be queued.
    bool senders_gone() const { return !state_ || state_->no_senders.load(std::memory_order_acquire); }

    std::size_t size() const {
        if (!state_) return 0;
        std::lock_guard lock(state_->mutex);
        return state_->items.size();
    }
    std::size_t capacity() const { return state_ ? state_->capacity : 0; }

    // The bell this receiver waits on (shared when the queue was made with one).
    Bell& doorbell() { return *state_->bell; }

    // From now on every value and the close ring `bell`; rings at once when something is
    // already queued or every sender is gone.
    void attach(std::shared_ptr<Bell> bell) {
        if (!state_) return;
        bool ring = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->bell = bell;
            ring = !state_->items.empty() || state_->senders == 0;
        }
        if (ring && bell) bell->ring();
    }

    // A further sender, for tasks the consumer itself starts.
    Sender<T> make_sender() const { return state_ ? Sender<T>(state_) : Sender<T>(); }

    // Runs `hook` once when this receiver goes, before waiting senders are woken.
    void on_drop(std::function<void()> hook) {
        std::lock_guard lock(state_->mutex);
        state_->on_receiver_gone = std::move(hook);
    }

    void close() {
        if (!state_) return;
        std::function<void()> hook;
        std::deque<T> dropped;
        std::vector<std::shared_ptr<detail::RoomSignal>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->bell.reset();
            dropped.swap(state_->items);
            state_->count.store(0, std::memory_order_release);
            hook = std::move(state_->on_receiver_gone);
            waiters.swap(state_->room_waiters);
        }
        if (hook) hook();
        detail::wake(state_->room, true, waiters);
        state_.reset();
        // `dropped` goes here, outside the lock: values may own sessions and tasks.
    }
    void reset() { close(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make(std::size_t capacity, std::shared_ptr<Bell> bell);
    explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

    // Hands the front value to `take` under the lock, and wakes waiting senders once the
    // queue is down to half.
    template <class Take>
    ReceiveResult pop(Take&& take) {
        if (!state_) return ReceiveResult::Closed;
        bool wake_threads = false;
        std::vector<std::shared_ptr<detail::RoomSignal>> waiters;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) return state_->senders == 0 ? ReceiveResult::Closed : ReceiveResult::Empty;
            take(state_->items.front());
            state_->items.pop_front();
            state_->count.store(state_->items.size(), std::memory_order_release);
            if (!state_->room_wanted() || state_->items.size() > state_->capacity / 2) return ReceiveResult::Item;
            wake_threads = state_->blocked_threads != 0;
            waiters.swap(state_->room_waiters);
        }
        detail::wake(state_->room, wake_threads, waiters);
        return ReceiveResult::Item;
    }

    std::shared_ptr<detail::State<T>> state_;
};

// A queue holding at most `capacity` values (0: unbounded). Its receiver rings `bell`, which
// may be shared with other queues, or none until one is attached.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity, std::shared_ptr<Bell> bell) {
    auto state = std::make_shared<detail::State<T>>(capacity, std::move(bell));
    Sender<T> tx(state);
    Receiver<T> rx(std::move(state));
    return {std::move(tx), std::move(rx)};
}

// A queue whose receiver is awaited by a task on `executor`, through `doorbell` when given
// (shared with other queues), else through one of its own.
template <class T>
std::pair<Sender<T>, Receiver<T>> make(const asio::any_io_executor& executor, std::size_t capacity,
                                       std::shared_ptr<Bell> doorbell = nullptr) {
    if (!doorbell) doorbell = std::make_shared<Doorbell>(executor);
    return make<T>(capacity, std::move(doorbell));
}

}  // namespace quillomare::net::queue

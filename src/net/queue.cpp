#include "net/queue.h"

#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/redirect_error.hpp>

namespace quillomare::net::queue {

namespace {
// Resumes on the waiter's own executor, preferably as a continuation of the ringing thread.
asio::any_io_executor resume_here(const asio::any_io_executor& executor) {
    return asio::prefer(executor, asio::execution::relationship.continuation);
}
}  // namespace

// ------------------------------------------------------------------ Doorbell

namespace {

template <class Handler>
class WaiterOf final : public Doorbell::Waiter {
public:
    WaiterOf(Handler handler, const asio::any_io_executor& executor)
        : handler_(std::move(handler)),
          // Counted as work, as asio's own operations are: the context does not run out of
          // work while a task sleeps here.
          executor_(asio::prefer(executor, asio::execution::outstanding_work.tracked)) {}

    void complete(std::error_code ec, bool at_once) override {
        // The slot is let go on the handler's own executor, where it is also signalled: never
        // while its cancellation handler runs.
        auto fn = [handler = std::move(handler_), ec, slot = slot]() mutable {
            if (slot.is_connected()) slot.clear();
            std::move(handler)(ec);
        };
        auto executor = std::move(executor_);
        delete this;
        if (at_once)
            asio::dispatch(executor, std::move(fn));
        else
            asio::defer(executor, std::move(fn));
    }

private:
    Handler handler_;
    asio::any_io_executor executor_;
};

}  // namespace

struct Doorbell::Canceller {
    Doorbell* bell;
    void operator()(asio::cancellation_type) { bell->cancel(); }
};

struct Doorbell::Sleep {
    Doorbell* bell;
    asio::any_io_executor executor;

    template <class Handler>
    void operator()(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_ptr<Waiter> waiter = std::make_unique<WaiterOf<Handler>>(std::move(handler), executor);
        waiter->slot = slot;
        bell->sleep(std::move(waiter));
    }
};

void detail::ShutdownFlag::shutdown() {
    std::vector<std::unique_ptr<Doorbell::Waiter>> freed;
    {
        std::lock_guard lock(mutex_);
        down_.store(true, std::memory_order_release);
        while (sleeping_ != nullptr) freed.push_back(sleeping_->take_waiter());
    }
    for (auto& w : freed)
        if (w->slot.is_connected()) w->slot.clear();
    // `freed` goes here: the tasks' frames go with the context's other operations.
}

Doorbell::Doorbell(const asio::any_io_executor& executor, Wake wake)
    : registry_(detail::shutdown_flag(executor)), wake_(wake) {}

Doorbell::~Doorbell() {
    std::unique_ptr<Waiter> left;
    {
        std::lock_guard lock(registry_->mutex_);
        left = take_waiter();
    }
    if (left && left->slot.is_connected()) left->slot.clear();
}

bool Doorbell::take_ring() {
    const bool rung = rung_;
    rung_ = false;
    return rung;
}

std::unique_ptr<Doorbell::Waiter> Doorbell::take_waiter() {
    if (!waiter_) return nullptr;
    if (prev_ != nullptr) prev_->next_ = next_;
    else registry_->sleeping_ = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
    prev_ = next_ = nullptr;
    return std::move(waiter_);
}

void Doorbell::sleep(std::unique_ptr<Waiter> waiter) {
    {
        std::lock_guard lock(registry_->mutex_);
        // A ring between the look in `wait` and here, or a context already down (whose
        // operations are no longer run: handed back below, the task's frame is freed).
        if (!take_ring() && !registry_->is_down()) {
            if (waiter->slot.is_connected()) waiter->slot.emplace<Canceller>(this);
            waiter_ = std::move(waiter);
            next_ = registry_->sleeping_;
            if (next_ != nullptr) next_->prev_ = this;
            registry_->sleeping_ = this;
            return;
        }
    }
    if (!registry_->is_down()) waiter.release()->complete({}, false);
}

void Doorbell::wake(bool at_once) {
    std::unique_ptr<Waiter> waiter;
    {
        std::lock_guard lock(registry_->mutex_);
        waiter = take_waiter();
        if (!waiter) {
            rung_ = true;
            return;
        }
    }
    waiter.release()->complete({}, at_once);
}

void Doorbell::cancel() {
    std::unique_ptr<Waiter> waiter;
    {
        std::lock_guard lock(registry_->mutex_);
        waiter = take_waiter();
    }
    if (waiter) waiter.release()->complete(asio::error::operation_aborted, false);
}

asio::awaitable<void> Doorbell::wait() {
    {
        std::lock_guard lock(registry_->mutex_);
        if (take_ring()) co_return;
    }
    // Named before the await: g++ 12 copies temporaries made inside a co_await expression
    // bit for bit, then destroys both.
    asio::any_io_executor executor = co_await asio::this_coro::executor;
    Sleep sleep{this, executor};
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    co_await asio::async_initiate<decltype(token), void(std::error_code)>(std::move(sleep), token);
}

asio::awaitable<bool> detail::RoomSignal::wait() {
    auto resume_on = resume_here(co_await asio::this_coro::executor);
    auto [ec, unused] = co_await channel_.async_receive(
        asio::bind_executor(resume_on, asio::experimental::as_tuple(asio::use_awaitable)));
    (void)unused;
    co_return !ec;
}

std::shared_ptr<TimedDoorbell> TimedDoorbell::make(asio::any_io_executor executor) {
    return std::shared_ptr<TimedDoorbell>(new TimedDoorbell(std::move(executor)));
}

void TimedDoorbell::ring() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    rings_.fetch_add(1, std::memory_order_relaxed);
    // On the waiter's own executor the cancel runs at once: the waiter is not between its
    // look and its sleep then.
    asio::dispatch(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> TimedDoorbell::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // A ring that came before this call is consumed without sleeping. One that comes after
    // the check posts its cancel behind us on the same strand, so it finds the wait below.
    if (!pending_.exchange(false, std::memory_order_acq_rel)) {
        timer_.expires_at(deadline ? *deadline : std::chrono::steady_clock::time_point::max());
        asio::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // An exchange, not a store: it takes in (acquire) what the ringer published before
        // its ring, so a ring that came while waking is not lost until the next deadline.
        pending_.exchange(false, std::memory_order_acq_rel);
    }
}

void ThreadBell::ring() {
    {
        std::lock_guard lock(mutex_);
        rung_ = true;
    }
    cv_.notify_one();
}

void ThreadBell::wait_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock lock(mutex_);
    if (deadline)
        cv_.wait_until(lock, *deadline, [&] { return rung_; });
    else
        cv_.wait(lock, [&] { return rung_; });
    rung_ = false;
}

asio::awaitable<void> ThreadBell::wait() {
    wait_until(std::nullopt);
    co_return;
}

}  // namespace quillomare::net::queue

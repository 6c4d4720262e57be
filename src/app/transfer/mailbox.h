#pragma once
// An unbounded single-consumer channel between the core and one transfer task. The core
// posts without ever waiting; the task waits with a time limit. Dropping the core's end
// closes it, which the task reads as a cancel.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quillomare::app::transfer {

template <class T>
class Mailbox {
public:
    explicit Mailbox(const asio::any_io_executor& executor) : bell_(executor, 1) {}

    // False once the task has gone.
    bool post(T value) {
        {
            std::lock_guard lock(mutex_);
            if (reader_gone_) return false;
            items_.push_back(std::move(value));
        }
        bell_.try_send(asio::error_code{}, 0);
        return true;
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        bell_.try_send(asio::error_code{}, 0);
    }
    // The task is done reading: later posts fail.
    void reader_gone() {
        std::lock_guard lock(mutex_);
        reader_gone_ = true;
        items_.clear();
    }
    bool is_reader_gone() const {
        std::lock_guard lock(mutex_);
        return reader_gone_;
    }

    // The next value when one is waiting; never waits.
    std::optional<T> try_take() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }

    struct Closed {};
    struct TimedOut {};
    using Taken = std::variant<T, Closed, TimedOut>;

    // The next value, Closed once the sender closed it and it is drained, or TimedOut.
    asio::awaitable<Taken> take(std::chrono::steady_clock::duration limit) {
        using namespace asio::experimental::awaitable_operators;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!items_.empty()) {
                    T v = std::move(items_.front());
                    items_.pop_front();
                    co_return Taken(std::move(v));
                }
                if (closed_) co_return Taken(Closed{});
            }
            if (std::chrono::steady_clock::now() >= deadline) co_return Taken(TimedOut{});
            asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
            co_await (bell_.async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                      timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
    bool reader_gone_ = false;
    asio::experimental::concurrent_channel<void(asio::error_code, int)> bell_;
};

// The core's end: closes the mailbox when dropped.
template <class T>
class MailboxSender {
public:
    MailboxSender() = default;
    explicit MailboxSender(std::shared_ptr<Mailbox<T>> box) : box_(std::move(box)) {}
    MailboxSender(MailboxSender&&) noexcept = default;
    MailboxSender& operator=(MailboxSender&& other) noexcept {
        if (this != &other) {
            reset();
            box_ = std::move(other.box_);
        }
        return *this;
    }
    MailboxSender(const MailboxSender&) = delete;
    MailboxSender& operator=(const MailboxSender&) = delete;
    ~MailboxSender() { reset(); }

    bool post(T value) const { return box_ && box_->post(std::move(value)); }
    bool closed() const { return !box_ || box_->is_reader_gone(); }
    void reset() {
        if (box_) box_->close();
        box_.reset();
    }

private:
    std::shared_ptr<Mailbox<T>> box_;
};

// Runs `fn` on `pool` and resumes on the caller's executor with its result. `fn` is only
// borrowed: the caller's object lives until the result is back. (No capturing lambda is
// made a coroutine here: g++ 12 destroys such captures twice.)
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(asio::any_io_executor pool, F&& fn);

}  // namespace quillomare::app::transfer

#include <asio/co_spawn.hpp>

namespace quillomare::app::transfer {
namespace detail {
template <class R, class F>
asio::awaitable<R> call(F* fn) {
    co_return (*fn)();
}
}  // namespace detail

template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_pool(asio::any_io_executor pool, F&& fn) {
    using R = std::invoke_result_t<F&>;
    co_return co_await asio::co_spawn(pool, detail::call<R>(&fn), asio::use_awaitable);
}
}  // namespace quillomare::app::transfer

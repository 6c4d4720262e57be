#include "net/queue.h"

#include <asio/bind_executor.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>

namespace quillomare::net::queue {

namespace {
// Resumes on the waiter's own executor, preferably as a continuation of the ringing thread.
asio::any_io_executor resume_here(const asio::any_io_executor& executor) {
    return asio::prefer(executor, asio::execution::relationship.continuation);
}
}  // namespace

asio::awaitable<void> Doorbell::wait() {
    auto resume_on = resume_here(co_await asio::this_coro::executor);
    co_await channel_.async_receive(
        asio::bind_executor(resume_on, asio::experimental::as_tuple(asio::use_awaitable)));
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
    asio::post(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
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

}  // namespace quillomare::net::queue

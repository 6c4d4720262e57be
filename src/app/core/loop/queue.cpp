#include "app/core/loop/queue.h"

#include <asio/redirect_error.hpp>

namespace quillomare::app::core::queue {

std::shared_ptr<Doorbell> Doorbell::make(asio::any_io_executor executor) {
    return std::shared_ptr<Doorbell>(new Doorbell(std::move(executor)));
}

void Doorbell::ring() {
    if (pending_.exchange(true, std::memory_order_acq_rel)) return;
    rings_.fetch_add(1, std::memory_order_relaxed);
    asio::post(executor_, [self = shared_from_this()] { self->timer_.cancel(); });
}

asio::awaitable<void> Doorbell::wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    // A ring that came before this call is consumed without sleeping. One that comes after
    // the check posts its cancel behind us on the same strand, so it finds the wait below.
    if (!pending_.exchange(false, std::memory_order_acq_rel)) {
        if (deadline)
            timer_.expires_at(*deadline);
        else
            timer_.expires_at(std::chrono::steady_clock::time_point::max());
        asio::error_code ec;
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // An exchange, not a store: it takes in (acquire) what the ringer published before
        // its ring, so a ring that came while waking is not lost until the next deadline.
        pending_.exchange(false, std::memory_order_acq_rel);
    }
}

}  // namespace quillomare::app::core::queue

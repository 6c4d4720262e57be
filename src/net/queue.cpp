#include "net/queue.h"

#include <asio/bind_executor.hpp>

namespace quillomare::net::queue {

asio::awaitable<void> Doorbell::wait() {
    auto resume_on = asio::prefer(executor_, asio::execution::relationship.continuation);
    co_await channel_.async_receive(
        asio::bind_executor(resume_on, asio::experimental::as_tuple(asio::use_awaitable)));
}

}  // namespace quillomare::net::queue

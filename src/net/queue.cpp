#include "net/queue.h"

#include <asio/bind_executor.hpp>
#include <asio/this_coro.hpp>

namespace quillomare::net::queue {

asio::awaitable<void> Doorbell::wait() {
    auto resume_on = asio::prefer(co_await asio::this_coro::executor, asio::execution::relationship.continuation);
    co_await channel_.async_receive(
        asio::bind_executor(resume_on, asio::experimental::as_tuple(asio::use_awaitable)));
}

}  // namespace quillomare::net::queue

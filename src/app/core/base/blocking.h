#pragma once
// Work that would stall the core (file saves, folder walks, interface enumeration, calls
// into desktop services) belongs on the blocking pool. The core never waits for it: it hands
// the work over with `detach`, and work whose result the core needs reports back on one of
// the core's queues. (A transfer task that waits for a walk uses transfer::on_pool.)

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>

#include <utility>

namespace quillomare::app::core::blocking {

// Hands `fn` to `pool` and returns at once.
template <class F>
void detach(const asio::any_io_executor& pool, F fn) {
    asio::post(pool, std::move(fn));
}

}  // namespace quillomare::app::core::blocking

#pragma once
// The core's queues are the program's one queue (net/queue.h) under the names the core
// uses. The core never awaits a queue itself: it polls its queues in the order it chooses
// (`ready()`, `closed()`, `try_receive()`) and sleeps on one timed doorbell attached to all
// of them, so no item is ever lost to a cancelled receive.

#include "net/queue.h"

#include <cstddef>
#include <utility>

namespace quillomare::app::core::queue {

using Doorbell = net::queue::TimedDoorbell;
using SendStatus = net::queue::SendResult;
template <typename T>
using Sender = net::queue::Sender<T>;
template <typename T>
using Receiver = net::queue::Receiver<T>;

inline constexpr std::size_t unbounded = net::queue::unbounded;

// A queue with no bell yet: its consumer attaches one.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
    return net::queue::make<T>(capacity, nullptr);
}

}  // namespace quillomare::app::core::queue

#pragma once
// An executor whose handlers never run at once. A strand gives that on any io_context, at the
// price of a lock and one more trip through the scheduler at every resumption: on the input
// path, a good part of what a session added to a round trip. An io_context that only one
// thread runs gives it for nothing; the runtimes mark theirs, and work that must be serial
// (a session's pumps and runner, the core, a transfer) takes the context's own executor there.

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>

namespace quillomare::net {

// Marks `io` as run by exactly one thread for the rest of its life.
void mark_one_thread(asio::io_context& io);

// Whether the context behind `executor` was marked so.
bool runs_on_one_thread(const asio::any_io_executor& executor);

// `executor` itself on a context that one thread runs, else a new strand of it.
asio::any_io_executor serial_executor(const asio::any_io_executor& executor);

}  // namespace quillomare::net

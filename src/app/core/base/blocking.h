#pragma once
// Work that would stall the core (file saves, folder walks, interface enumeration, calls
// into desktop services) belongs on the blocking pool. A handler that awaits `run` still
// holds up the loop until the result is back (handlers run one at a time), but the
// runtime's threads stay free; a handler that needs no result should `detach` the work.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace quillomare::app::core::blocking {

// Runs `fn` on `pool` and resumes the caller, on its own executor, with the result.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run(asio::any_io_executor pool, F fn) {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        pool, [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); }, asio::use_awaitable);
}

// Hands `fn` to `pool` and returns at once.
template <class F>
void detach(const asio::any_io_executor& pool, F fn) {
    asio::post(pool, std::move(fn));
}

}  // namespace quillomare::app::core::blocking

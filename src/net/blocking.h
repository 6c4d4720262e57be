#pragma once
// The one way onto the blocking pool, for work that would stall a task's thread (file
// saves, folder walks, interface enumeration, calls into desktop services). `detach` hands
// the work over and returns at once; `run` awaits its result, resuming on the caller's own
// executor.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace quillomare::net::blocking {

// Hands `fn` to `pool` and returns at once.
template <class F>
void detach(const asio::any_io_executor& pool, F fn) {
    asio::post(pool, std::move(fn));
}

namespace detail {
template <class R, class F>
asio::awaitable<R> call(F* fn) {
    co_return (*fn)();
}
}  // namespace detail

// Runs `fn` on `pool` and resumes on the caller's executor with its result. `fn` is only
// borrowed: the caller's object lives until the result is back, also when the caller is
// cancelled (the spawn completes only once `fn` has returned). No capturing lambda is made
// a coroutine here: g++ 12 destroys such captures twice.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run(asio::any_io_executor pool, F&& fn) {
    using R = std::invoke_result_t<F&>;
    auto call = detail::call<R>(&fn);  // named: no temporaries inside co_await (g++ 12)
    co_return co_await asio::co_spawn(pool, std::move(call), asio::use_awaitable);
}

}  // namespace quillomare::net::blocking

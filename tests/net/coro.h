#pragma once
// Running coroutines to completion in tests.

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace quillomare::net::test {

// Runs handlers of `io` on this thread until `done()` holds.
template <class Pred>
void run_until(asio::io_context& io, Pred done) {
    io.restart();
    while (!done()) {
        if (io.run_one() == 0) io.restart();
    }
}

// Runs `io` on this thread until `a` has finished and returns its result. Other work
// (session pumps, say) stays pending for the next call.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    asio::co_spawn(io, std::move(a), [&](std::exception_ptr e, T value) {
        error = e;
        if (!e) result.emplace(std::move(value));
        done = true;
    });
    run_until(io, [&] { return done; });
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Two connected loopback TCP sockets.
inline std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> tcp_pair(asio::io_context& io) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    client.set_option(asio::ip::tcp::no_delay(true));
    server.set_option(asio::ip::tcp::no_delay(true));
    return {std::move(client), std::move(server)};
}

}  // namespace quillomare::net::test

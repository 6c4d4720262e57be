/*
 * Runs coroutines on its own io_context and hands each result back through a std::future, so a
 * test thread can start a task and block until it ends.
 */
#pragma once
// A runtime for the transfer tasks' tests: two worker threads and a blocking pool.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace quillomare::testing {

class TransferRuntime {
public:
    TransferRuntime() : work_(asio::make_work_guard(io)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
    }
    // stop() makes run() return even while a task is still pending, and the threads must be joined
    // before io is destroyed.
    ~TransferRuntime() {
        work_.reset();
        io.stop();
        for (auto& t : threads_) t.join();
        pool.join();
    }

    template <class T>
    std::future<T> spawn(asio::awaitable<T> task) {
        return asio::co_spawn(io, std::move(task), asio::use_future);
    }

    asio::io_context io;
    asio::thread_pool pool{2};

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
};

}  // namespace quillomare::testing

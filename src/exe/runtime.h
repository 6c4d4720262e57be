#pragma once
// The program's asynchronous runtime: one io_context run by two worker threads, and a
// pool of at most 16 threads for blocking work.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::exe {

class Runtime {
public:
    static constexpr int worker_threads = 2;
    static constexpr int max_blocking_threads = 16;

    static std::expected<std::unique_ptr<Runtime>, std::string> build();

    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& io() { return io_; }
    // Work that may block (file walks, child processes); never the workers' job.
    asio::io_context& blocking() { return blocking_; }

    // Stops the workers and drops every pending task (each is cancelled at its wait), then
    // waits, without a limit, for blocking work that has started. Queued blocking work that
    // has not started is dropped.
    void shutdown();

private:
    Runtime();
    asio::io_context io_;
    asio::io_context blocking_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> blocking_threads_;
    bool down_ = false;
};

}  // namespace quillomare::exe

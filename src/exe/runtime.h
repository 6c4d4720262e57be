#pragma once
// The program's asynchronous runtime: two worker threads, each running an io_context of its
// own, and a pool of at most 16 threads for blocking work.
//
// The core thread runs the core and every established session (its pumps and runner), so
// an input event crosses no thread between the socket and the core. The network thread
// runs the listeners, the handshakes and the other network services (discovery, the web
// bridge) and hands each session that is up to the core thread.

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

    // The core, the sessions' pumps and runners: one thread.
    asio::io_context& core() { return core_; }
    // Listeners, handshakes, discovery, the web bridge: one thread.
    asio::io_context& network() { return network_; }
    // Work that may block (file walks, child processes); never the workers' job.
    asio::io_context& blocking() { return blocking_; }

    // Stops the workers and drops every pending task (each is cancelled at its wait), then
    // waits, without a limit, for blocking work that has started. Queued blocking work that
    // has not started is dropped.
    void shutdown();

private:
    // An io_context whose services can be shut down ahead of its destruction: tasks of one
    // context hold objects of another (a session's queues, a listener's socket), so every
    // context drops its tasks before any of them goes.
    class Context : public asio::io_context {
    public:
        explicit Context(int concurrency_hint) : asio::io_context(concurrency_hint) {}
        using asio::io_context::shutdown;
    };
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

    Runtime();
    Context core_;
    Context network_;
    Context blocking_;
    std::optional<Guard> core_work_;
    std::optional<Guard> network_work_;
    std::optional<Guard> blocking_work_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> blocking_threads_;
    bool down_ = false;
};

}  // namespace quillomare::exe

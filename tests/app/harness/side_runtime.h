#pragma once
// One computer's runtime, laid out as the program's: a core thread that runs the core and its
// sessions, a network thread for the listener and the handshakes, and a blocking pool.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace quillomare::testing {

class SideRuntime {
public:
    explicit SideRuntime(int blocking_threads = 4);
    ~SideRuntime();
    SideRuntime(const SideRuntime&) = delete;
    SideRuntime& operator=(const SideRuntime&) = delete;

    asio::io_context& core() { return core_; }
    asio::io_context& network() { return network_; }
    asio::io_context& blocking() { return blocking_; }

    // Stops the threads, then drops every task of the three contexts before any goes.
    void shutdown();

private:
    class Context : public asio::io_context {
    public:
        explicit Context(int hint) : asio::io_context(hint) {}
        using asio::io_context::shutdown;
    };
    using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

    Context core_{1};
    Context network_{1};
    Context blocking_;
    std::vector<Guard> work_;
    std::vector<std::thread> threads_;
    bool down_ = false;
};

}  // namespace quillomare::testing

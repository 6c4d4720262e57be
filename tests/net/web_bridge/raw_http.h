/*
 * Runs a real web bridge on loopback and talks to it over plain blocking sockets, so that a test
 * controls the exact bytes sent and sees the exact bytes returned. RunningBridge drives one
 * io_context from a network thread and another from a small blocking pool; starting and stopping
 * are coroutines that the test thread waits for. RawClient moves raw bytes, parse_reply splits
 * what came back, and exchange joins the two for a single request. The clock is lent to the bridge
 * by pointer and the event callback captures the RunningBridge, so both must outlive the server's
 * tasks.
 */
#pragma once
// A running web bridge on 127.0.0.1 with its own runtime threads (one network thread and a
// blocking pool, as in the program), and raw blocking sockets that speak to it byte for byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "net/web_bridge/web_bridge.h"

namespace quillomare::net::web_bridge::testing {

using namespace std::chrono_literals;

// Limits short enough that the hostile-client tests finish in milliseconds.
inline BridgeLimits quick_limits() {
    // Fields not set here keep the defaults that BridgeLimits gives them.
    BridgeLimits l;
    l.head_deadline = 400ms;
    l.write_deadline = 1'000ms;
    l.body_read = 400ms;
    l.drain_read = 100ms;
    l.drain_total = 300ms;
    l.busy_write = 500ms;
    l.accept_pause = 10ms;
    return l;
}

class RunningBridge {
public:
    explicit RunningBridge(BridgeLimits limits = quick_limits(), std::uint16_t port = 0,
                           std::filesystem::path drop_dir = std::filesystem::temp_directory_path())
        : work_(asio::make_work_guard(io_)), blocking_work_(asio::make_work_guard(blocking_)) {
        // The threads must run before the co_spawn below, whose get() would otherwise wait
        // forever. The work guards keep run() from returning while there is nothing to do yet.
        threads_.emplace_back([this] { io_.run(); });  // one network thread, as the program has
        for (int i = 0; i < blocking_threads; ++i) blocking_threads_.emplace_back([this] { blocking_.run(); });
        BridgeConfig config;
        config.pin = pin;
        config.drop_dir = std::move(drop_dir);
        config.space = space;
        config.latest_text = latest_text;
        // Called by the bridge while the test thread may be reading, hence the lock here and in
        // events(), which returns a copy.
        config.events = [this](BridgeEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        };
        config.port = port;
        config.ip = asio::ip::make_address("127.0.0.1");
        config.executor = io_.get_executor();
        config.blocking = blocking_.get_executor();
        config.limits = limits;
        config.clock = &clock;
        // Blocks until the start has finished. A failure does not throw here: it leaves bridge_
        // empty and fills error_, so check ok() before using port(), shared() or bridge().
        auto started = asio::co_spawn(io_, WebBridge::start(std::move(config)), asio::use_future).get();
        if (started) {
            bridge_.emplace(std::move(*started));
        } else {
            error_ = started.error().to_string();
        }
    }
    // The runtime runs until the server's tasks have all ended, so that no task is left to
    // be torn down with the io_context.
    ~RunningBridge() {
        // The order matters. stop() needs the network thread to run its coroutine, and dropping
        // work_ then lets run() return once the remaining tasks end. The pool goes last, because
        // those tasks may still be waiting for file work from it.
        stop();
        work_.reset();
        for (auto& t : threads_) t.join();
        blocking_work_.reset();
        for (auto& t : blocking_threads_) t.join();
    }

    // Keeps every blocking thread busy until the hold is let go (or destroyed): the file and
    // folder work the bridge hands to its pool waits meanwhile.
    class BlockingHold {
    public:
        // Posts one waiting task per pool thread and returns once all of them have begun, so that
        // work posted later finds no free thread. A second hold taken during the first would spin
        // here until the first is released.
        explicit BlockingHold(asio::io_context& pool) {
            auto started = std::make_shared<std::atomic<int>>(0);
            auto opened = gate_.get_future().share();
            for (int i = 0; i < blocking_threads; ++i)
                asio::post(pool, [started, opened] {
                    ++*started;
                    opened.wait();
                });
            while (*started < blocking_threads) std::this_thread::sleep_for(1ms);
        }
        ~BlockingHold() { release(); }
        BlockingHold(const BlockingHold&) = delete;
        BlockingHold& operator=(const BlockingHold&) = delete;
        void release() {
            // Setting a promise twice throws, so the flag lets the destructor follow an explicit
            // release().
            if (!let_go_) gate_.set_value();
            let_go_ = true;
        }

    private:
        std::promise<void> gate_;
        bool let_go_ = false;
    };
    // Let the hold go before the RunningBridge is destroyed: its destructor joins the pool
    // threads, which would still be waiting at the gate.
    std::unique_ptr<BlockingHold> hold_blocking() { return std::make_unique<BlockingHold>(blocking_); }

    // Awaits the stop; the number of connections aborted.
    std::size_t stop() {
        // A repeated call returns 0, which lets the destructor run after a test has stopped the
        // bridge itself.
        if (!bridge_) return 0;
        // Not to be called on the network thread: get() would block the very thread that has to
        // run the coroutine.
        auto n = asio::co_spawn(
                     io_, [this]() -> asio::awaitable<std::size_t> { co_return co_await bridge_->stop(); },
                     asio::use_future)
                     .get();
        bridge_.reset();
        return n;
    }

    bool ok() const { return bridge_.has_value(); }
    const std::string& error() const { return error_; }
    // Asks the bridge, not the config, where the default port is 0.
    std::uint16_t port() const { return bridge_->port(); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
    BridgeShared& shared() { return *bridge_->shared(); }
    WebBridge& bridge() { return *bridge_; }
    std::vector<BridgeEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Until the server has handed every connection permit back.
    bool wait_idle(std::chrono::milliseconds limit = 3s) {
        // Real time, not the manual clock given to the bridge. The permits are checked before the
        // deadline, so an idle bridge gives true even with a limit of zero.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (shared().connection_permits.in_use() != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Text rather than a number, so that the leading zero is kept.
    const std::string pin = "042917";
    core::ManualClock clock;
    // Total, free and usable, in that order, as the space route reports them.
    core::Watch<SpaceInfo> space{SpaceInfo{300, 200, 100}};
    core::Watch<std::string> latest_text;

private:
    // Shared by the constructor and BlockingHold. With fewer threads than held tasks the hold
    // would never finish starting; with more, one would stay free.
    static constexpr int blocking_threads = 2;
    // Declared before the guards, threads and bridge that use them, so the contexts are built
    // first and destroyed last.
    asio::io_context io_;
    asio::io_context blocking_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::executor_work_guard<asio::io_context::executor_type> blocking_work_;
    std::vector<std::thread> threads_;
    std::vector<std::thread> blocking_threads_;
    std::optional<WebBridge> bridge_;
    std::string error_;
    mutable std::mutex mutex_;
    std::vector<BridgeEvent> events_;
};

// A blocking client socket.
class RawClient {
public:
    explicit RawClient(std::uint16_t port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Sends small writes at once instead of gathering them, which matters to tests that send a
        // request in pieces.
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Binding first chooses the address the bridge sees as the client's; the port stays 0, so
        // the system picks one.
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() { close(); }
    // The source gives up its descriptor, or both destructors would close it.
    RawClient(RawClient&& o) noexcept : fd_(o.fd_), connected_(o.connected_) { o.fd_ = -1; }
    RawClient(const RawClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // False once the server stopped taking bytes.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // The kernel may take part of the bytes, so the loop sends the rest. Without
            // MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
            // process.
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Whether bytes (or the end) arrive within `limit`.
    bool readable_within(std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }
    // Everything until the server closes (or `limit` passes).
    std::string read_all(std::chrono::milliseconds limit = 3s) {
        std::string out;
        // One deadline for the whole read: each wait gets just the time left, so a server that
        // trickles bytes cannot extend it. A timeout returns what has arrived so far.
        const auto end = std::chrono::steady_clock::now() + limit;
        char buf[16384];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readable_within(left)) break;
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

struct Reply {
    std::string status_line;
    std::vector<std::string> headers;
    std::string body;
    bool complete = false;  // head and exactly Content-Length bytes of body
};

inline Reply parse_reply(const std::string& raw) {
    Reply r;
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::string_view head(raw.data(), end);
    std::size_t pos = 0;
    bool first = true;
    // The last line has no line break after it, so it runs to the end of the head. For "A\r\nB" (4
    // bytes) pos goes 0, 3, 6, and 6 ends the loop.
    while (pos <= head.size()) {
        auto nl = head.find("\r\n", pos);
        if (nl == std::string_view::npos) nl = head.size();
        std::string line(head.substr(pos, nl - pos));
        if (first) r.status_line = line;
        else r.headers.push_back(line);
        first = false;
        pos = nl + 2;
    }
    r.body = raw.substr(end + 4);
    // The prefix is 16 characters long and matched with exact case. A reply without this header,
    // or with more or fewer body bytes than it declares, stays incomplete.
    for (const auto& h : r.headers)
        if (h.starts_with("Content-Length: ")) r.complete = std::stoull(h.substr(16)) == r.body.size();
    return r;
}

// One request on a fresh connection, and the reply up to the server's close.
inline Reply exchange(std::uint16_t port, std::string_view request, const char* from = nullptr) {
    RawClient c(port, from);
    EXPECT_TRUE(c.connected());
    c.send(request);
    // The client keeps its sending side open, so a quick return depends on the server closing;
    // otherwise read_all waits out its limit.
    return parse_reply(c.read_all());
}

}  // namespace quillomare::net::web_bridge::testing

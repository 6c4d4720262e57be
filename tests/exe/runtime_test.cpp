#include "exe/runtime.h"

#include "net/queue.h"
#include "net/serial.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace exe = quillomare::exe;
using namespace std::chrono_literals;

namespace {

struct Flag {
    std::atomic<bool>* dropped;
    ~Flag() { dropped->store(true); }
};

// The thread a task posted to `io` runs on, and that thread's name.
std::pair<std::thread::id, std::string> worker_of(asio::io_context& io) {
    std::promise<std::pair<std::thread::id, std::string>> seen;
    asio::post(io, [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.set_value({std::this_thread::get_id(), name});
    });
    auto f = seen.get_future();
    if (f.wait_for(10s) != std::future_status::ready) return {};
    return f.get();
}

// The core and the network each have one thread of their own: every task of a context runs
// on the same thread, and the two threads differ.
TEST(Runtime, CoreAndNetworkEachRunOnOneNamedThread) {
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt) << rt.error();
    const auto core = worker_of((*rt)->core());
    const auto net = worker_of((*rt)->network());
    EXPECT_EQ(core.second, "quillomare-core");
    EXPECT_EQ(net.second, "quillomare-net");
    EXPECT_NE(core.first, net.first);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(worker_of((*rt)->core()).first, core.first);
        EXPECT_EQ(worker_of((*rt)->network()).first, net.first);
    }
}

// Serial work on the two worker contexts needs no strand, as one thread runs each; on the
// pool, whose threads run side by side, it gets one.
TEST(Runtime, SerialWorkTakesAStrandOnlyOnThePool) {
    namespace net = quillomare::net;
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt) << rt.error();
    for (auto* io : {&(*rt)->core(), &(*rt)->network()}) {
        EXPECT_TRUE(net::runs_on_one_thread(io->get_executor()));
        EXPECT_EQ(net::serial_executor(io->get_executor()), asio::any_io_executor(io->get_executor()));
    }
    const auto pool = (*rt)->blocking().get_executor();
    EXPECT_FALSE(net::runs_on_one_thread(pool));
    EXPECT_NE(net::serial_executor(pool).target<asio::strand<asio::any_io_executor>>(), nullptr);
}

// A core task that never yields does not hold up the network thread.
TEST(Runtime, ABusyCoreDoesNotStopTheNetwork) {
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt);
    std::atomic<bool> release{false};
    asio::post((*rt)->core(), [&] {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(worker_of((*rt)->network()).second, "quillomare-net");
    release = true;
}

TEST(Runtime, BlockingWorkRunsBesideTheWorkersOnNamedThreads) {
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt);
    // More jobs than workers, all waiting for each other: only a pool of its own runs them all at once.
    constexpr int jobs = exe::Runtime::max_blocking_threads;
    std::atomic<int> arrived{0};
    std::promise<std::string> name;
    for (int i = 0; i < jobs; ++i) {
        asio::post((*rt)->blocking(), [&, i] {
            ++arrived;
            while (arrived.load() < jobs) std::this_thread::yield();
            if (i == 0) {
                char n[16] = {};
                pthread_getname_np(pthread_self(), n, sizeof n);
                name.set_value(n);
            }
        });
    }
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), "quillomare-blk");
}

TEST(Runtime, ShutdownDropsPendingTasksAndWaitsForRunningBlockingWork) {
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt);
    std::atomic<bool> task_dropped{false};
    std::atomic<bool> task_finished{false};
    std::promise<void> waiting;
    asio::co_spawn(
        (*rt)->network(),
        [&]() -> asio::awaitable<void> {
            Flag flag{&task_dropped};
            asio::steady_timer forever((*rt)->network(), 24h);
            waiting.set_value();
            co_await forever.async_wait(asio::use_awaitable);
            task_finished = true;
        },
        asio::detached);
    ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);

    std::atomic<bool> blocking_done{false};
    std::promise<void> blocking_started;
    asio::post((*rt)->blocking(), [&] {
        blocking_started.set_value();
        std::this_thread::sleep_for(100ms);
        blocking_done = true;
    });
    ASSERT_EQ(blocking_started.get_future().wait_for(10s), std::future_status::ready);

    (*rt)->shutdown();
    EXPECT_TRUE(blocking_done) << "shutdown returned before running blocking work finished";
    rt->reset();
    EXPECT_TRUE(task_dropped);
    EXPECT_FALSE(task_finished);
}

// Tasks of each context that hold objects of the other (a session's queue waited on from
// the network thread, a network socket held by a core task) all go at the shutdown, whatever
// the order the contexts are torn down in.
TEST(Runtime, ShutdownDropsTasksThatHoldObjectsOfTheOtherContext) {
    namespace nq = quillomare::net::queue;
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt);
    std::atomic<int> dropped{0};
    std::promise<void> core_waiting, net_waiting;
    auto [tx, rx] = nq::make<int>((*rt)->core().get_executor(), 4);
    asio::co_spawn(
        (*rt)->network(),
        [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            struct Count {
                std::atomic<int>* n;
                ~Count() { ++*n; }
            } count{&dropped};
            net_waiting.set_value();
            co_await rx.receive();
        },
        asio::detached);
    asio::co_spawn(
        (*rt)->core(),
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            struct Count {
                std::atomic<int>* n;
                ~Count() { ++*n; }
            } count{&dropped};
            asio::ip::tcp::acceptor listening((*rt)->network(), {asio::ip::address_v4::loopback(), 0});
            asio::steady_timer forever((*rt)->core(), 24h);
            core_waiting.set_value();
            co_await forever.async_wait(asio::use_awaitable);
        },
        asio::detached);
    ASSERT_EQ(net_waiting.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(core_waiting.get_future().wait_for(10s), std::future_status::ready);
    (*rt)->shutdown();
    EXPECT_EQ(dropped.load(), 2);
    rt->reset();
}

}  // namespace

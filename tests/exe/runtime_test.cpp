#include "exe/runtime.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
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

TEST(Runtime, TwoNamedWorkersRunTasks) {
    auto rt = exe::Runtime::build();
    ASSERT_TRUE(rt) << rt.error();
    std::mutex m;
    std::set<std::thread::id> ids;
    std::set<std::string> names;
    std::atomic<int> left{64};
    std::atomic<int> waiting{0};
    std::promise<void> all;
    for (int i = 0; i < 64; ++i) {
        asio::post((*rt)->io(), [&, i] {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                std::lock_guard lock(m);
                ids.insert(std::this_thread::get_id());
                names.insert(name);
            }
            // The first two tasks wait for each other: they end together only when two
            // workers run them at once (one worker would give up after the limit).
            if (i < 2) {
                ++waiting;
                const auto limit = std::chrono::steady_clock::now() + 5s;
                while (waiting < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(1ms);
            if (--left == 0) all.set_value();
        });
    }
    ASSERT_EQ(all.get_future().wait_for(20s), std::future_status::ready);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(names, std::set<std::string>{"quillomare-rt"});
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
        (*rt)->io(),
        [&]() -> asio::awaitable<void> {
            Flag flag{&task_dropped};
            asio::steady_timer forever((*rt)->io(), 24h);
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

}  // namespace

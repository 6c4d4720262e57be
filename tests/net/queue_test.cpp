#include "net/queue.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <vector>

#include "coro.h"

namespace quillomare::net::queue {
namespace {

// A producer that outruns its consumer waits for room and loses nothing, whatever the
// capacity, including the smallest.
TEST(Queue, AProducerFasterThanItsConsumerDeliversEverythingInOrder) {
    for (std::size_t capacity : {1u, 2u, 5u, 64u}) {
        SCOPED_TRACE(capacity);
        asio::io_context io;
        auto [tx, rx] = make<int>(io.get_executor(), capacity);
        constexpr int count = 300;
        bool produced = false;
        asio::co_spawn(io, [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            for (int i = 0; i < count; ++i) {
                bool sent = co_await tx.send(i);
                if (!sent) co_return;
            }
            produced = true;
        }, asio::detached);
        auto consume = [&]() -> asio::awaitable<std::vector<int>> {
            std::vector<int> got;
            asio::steady_timer pause(io);
            while (auto v = co_await rx.receive()) {
                got.push_back(*v);
                if (got.size() % 7 == 0) {
                    pause.expires_after(std::chrono::microseconds(50));
                    co_await pause.async_wait(asio::use_awaitable);
                }
            }
            co_return got;
        };
        std::vector<int> expected(count);
        for (int i = 0; i < count; ++i) expected[i] = i;
        EXPECT_EQ(test::run(io, consume()), expected);
        EXPECT_TRUE(produced);
    }
}

TEST(Queue, ASenderWaitingForRoomLearnsThatTheReceiverIsGone) {
    asio::io_context io;
    auto [tx, rx] = make<int>(io.get_executor(), 2);
    ASSERT_EQ(tx.try_send(1), SendResult::Sent);
    ASSERT_EQ(tx.try_send(2), SendResult::Sent);
    std::optional<bool> sent;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { sent = co_await tx.send(3); }, asio::detached);
    io.poll();
    ASSERT_FALSE(sent) << "the queue is full, so the sender waits";
    rx.reset();
    test::run_until(io, [&] { return sent.has_value(); });
    EXPECT_FALSE(*sent);
}

}  // namespace
}  // namespace quillomare::net::queue

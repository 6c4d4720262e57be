#include "net/queue.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <vector>

#include "coro.h"

namespace quillomare::net::queue::queue_test {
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

// A consumer on a strand that a producer on another executor wakes resumes on its strand,
// not on the producer's thread: the session runner depends on it.
TEST(Queue, AReceiverOnAStrandResumesOnItsStrand) {
    asio::io_context io;
    auto strand = asio::make_strand(io.get_executor());
    auto [tx, rx] = make<int>(io.get_executor(), 4);  // the queue belongs to the pump's executor
    std::vector<bool> on_strand;
    asio::co_spawn(strand, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        while (co_await rx.receive()) on_strand.push_back(strand.running_in_this_thread());
    }, asio::detached);
    io.poll();
    asio::post(io, [&, tx = std::move(tx)]() mutable {
        tx.try_send(1);
        tx.try_send(2);
    });
    io.restart();
    io.run();
    EXPECT_EQ(on_strand, (std::vector<bool>{true, true}));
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

// Senders waiting for room are woken together once the consumer has taken the queue down to
// half, not for every value taken, and none of their values is lost.
TEST(Queue, WaitingSendersAreWokenOnceTheQueueIsDownToHalf) {
    asio::io_context io;
    auto [tx, rx] = make<int>(io.get_executor(), 4);
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(tx.try_send(i), SendResult::Sent);
    int sent = 0;
    for (int v : {10, 11})
        asio::co_spawn(io, [&, v, tx = tx]() mutable -> asio::awaitable<void> {
            if (co_await tx.send(v)) ++sent;
        }, asio::detached);
    io.poll();
    ASSERT_EQ(sent, 0) << "the queue is full";
    std::vector<int> got;
    int value = 0;
    ASSERT_EQ(rx.try_receive(value), ReceiveResult::Item);
    got.push_back(value);
    io.restart();
    io.poll();
    EXPECT_EQ(sent, 0) << "three of four are still queued";
    ASSERT_EQ(rx.try_receive(value), ReceiveResult::Item);
    got.push_back(value);
    test::run_until(io, [&] { return sent == 2; });
    EXPECT_EQ(rx.size(), 4u);
    tx.reset();
    while (rx.try_receive(value) == ReceiveResult::Item) got.push_back(value);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 10, 11}));
    EXPECT_TRUE(rx.closed());
    EXPECT_TRUE(rx.senders_gone());
}

}  // namespace
}  // namespace quillomare::net::queue::queue_test

/*
 * Follows items from senders to a receiver through a bounded or unbounded queue, and a consumer
 * through the doorbell it sleeps on. A sender can offer without waiting, go past the capacity,
 * block its thread or suspend its coroutine. The two ends close differently: the receiver sees the
 * end after the last sender is gone and the queue is drained, while senders are refused as soon as
 * the receiver closes. A consumer attaches the doorbell first, then repeats drain, check for
 * closed, wait, in that order.
 */
#include "app/core/base/queue.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quillomare::app::core::queue::queue_test {
namespace {

using namespace std::chrono_literals;

// Counts the payloads alive, to see what a closing queue drops.
struct Tracked {
    // Each constructor adds one and the destructor takes one off, so a moved-from object still
    // counts until it is destroyed. Move assignment creates no object and leaves the count alone.
    static inline std::atomic<int> alive{0};
    int value = 0;
    explicit Tracked(int v) : value(v) { ++alive; }
    Tracked(Tracked&& o) noexcept : value(o.value) { ++alive; }
    Tracked& operator=(Tracked&&) = default;
    ~Tracked() { --alive; }
};

TEST(Queue, BoundedOfferRefusesWhenFullAndKeepsTheItem) {
    auto [tx, rx] = make_queue<std::string>(2);
    std::string a = "a", b = "b", c = "c";
    EXPECT_EQ(tx.try_send(std::move(a)), SendStatus::Sent);
    EXPECT_EQ(tx.try_send(std::move(b)), SendStatus::Sent);
    // std::move is only a cast, so a refused offer can leave the string as it was and the caller
    // may try again with it.
    EXPECT_EQ(tx.try_send(std::move(c)), SendStatus::Full);
    EXPECT_EQ(c, "c");  // given back untouched
    std::string d = "d";
    // This route ignores the limit of 2 and brings the size to 3, but the item still joins at the
    // back and comes out last.
    EXPECT_EQ(tx.send_past_capacity(std::move(d)), SendStatus::Sent);
    EXPECT_EQ(rx.size(), 3u);
    EXPECT_EQ(*rx.try_receive(), "a");
    EXPECT_EQ(*rx.try_receive(), "b");
    EXPECT_EQ(*rx.try_receive(), "d");
    EXPECT_FALSE(rx.try_receive());
}

TEST(Queue, ClosesForTheReceiverOnlyWhenEverySenderIsGoneAndItIsEmpty) {
    auto [tx, rx] = make_queue<int>(unbounded);
    auto second = tx;
    tx.try_send(1);
    // Assigning an empty sender drops this one. The copy in second keeps the queue open until it
    // is dropped as well.
    tx = {};
    EXPECT_FALSE(rx.closed());
    second = {};
    EXPECT_FALSE(rx.closed()) << "an item is still queued";
    EXPECT_EQ(*rx.try_receive(), 1);
    EXPECT_TRUE(rx.closed());
}

TEST(Queue, DroppingTheReceiverDropsQueuedItemsAndClosesForSenders) {
    // The counter is static and outlives a test, so it starts from a known value here.
    Tracked::alive = 0;
    auto [tx, rx] = make_queue<Tracked>(4);
    tx.try_send(Tracked(1));
    tx.try_send(Tracked(2));
    // The temporaries passed in have died by now, so the 2 counts the queued objects alone.
    EXPECT_EQ(Tracked::alive.load(), 2);
    rx.close();
    EXPECT_EQ(Tracked::alive.load(), 0);
    Tracked t(3);
    EXPECT_EQ(tx.try_send(std::move(t)), SendStatus::Closed);
    EXPECT_TRUE(tx.send_blocking(Tracked(4)) == false) << "a blocking send to a gone receiver returns at once";
}

TEST(Queue, BlockingSendWaitsForRoom) {
    auto [tx, rx] = make_queue<int>(1);
    tx.try_send(1);
    std::atomic<bool> sent{false};
    // The thread owns its own copy of the sender. With capacity 1 and one item queued, its send
    // has to wait.
    std::thread producer([&, tx = tx]() mutable {
        tx.send_blocking(2);
        sent = true;
    });
    // Gives the producer time to reach the blocking send. A thread that starts late cannot fail
    // the check, as sent is still false then.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(*rx.try_receive(), 1);
    // Joining before the last checks guarantees that the second item is queued and the flag is
    // set.
    producer.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(*rx.try_receive(), 2);
}

TEST(Queue, BlockedSenderIsReleasedWhenTheReceiverGoes) {
    auto [tx, rx] = make_queue<int>(1);
    tx.try_send(1);
    auto result = std::async(std::launch::async, [tx = tx]() mutable { return tx.send_blocking(2); });
    std::this_thread::sleep_for(10ms);
    // Closing has to wake the blocked sender, otherwise the get below would never return.
    rx.close();
    EXPECT_FALSE(result.get());
}

// An awaited send suspends a runtime task until the consumer takes an item; the doorbell
// wakes a consumer for every item and for the close.
TEST(Queue, AwaitedSendSuspendsUntilRoomAndDoorbellWakes) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    auto bell = Doorbell::make(strand);
    auto [tx, rx] = make_queue<int>(2);
    rx.attach(bell);

    std::vector<int> got;
    std::atomic<int> sent{0};
    asio::co_spawn(
        io,
        [tx = std::move(tx), &sent]() mutable -> asio::awaitable<void> {
            // Six items through a queue of two force the producer to suspend until the consumer
            // makes room.
            for (int i = 0; i < 6; ++i) {
                if (co_await tx.send(i)) ++sent;
            }
        },
        asio::detached);
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                while (auto v = rx.try_receive()) got.push_back(*v);
                // Checked after draining, because a queue with items left is not closed. The
                // producer's lambda owns the sole sender, so its end closes the queue, and that
                // wakes this loop for its last pass.
                if (rx.closed()) co_return;
                co_await bell->wait(std::nullopt);
            }
        },
        asio::detached);
    io.run_for(2s);
    EXPECT_EQ(sent.load(), 6);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Queue, AwaitedSendToAGoneReceiverReturnsFalse) {
    asio::io_context io;
    auto [tx, rx] = make_queue<int>(1);
    tx.try_send(1);
    std::optional<bool> result;
    asio::co_spawn(
        io, [&, tx = tx]() mutable -> asio::awaitable<void> { result = co_await tx.send(2); }, asio::detached);
    io.run_for(10ms);
    EXPECT_FALSE(result.has_value()) << "waits while the queue is full";
    // The suspended send must resume and report false, although room for the item never came.
    rx.close();
    io.restart();
    io.run_for(100ms);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
}

TEST(Doorbell, RingBeforeTheWaitIsNotLostAndDeadlineEndsTheWait) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    auto bell = Doorbell::make(strand);
    bell->ring();
    int woke = 0;
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            // Has no deadline, so it would never end if a ring with nobody waiting were forgotten.
            co_await bell->wait(std::nullopt);  // the earlier ring
            ++woke;
            // The one ring was used up by the first wait, so this wait ends through its 5 ms
            // deadline.
            co_await bell->wait(std::chrono::steady_clock::now() + 5ms);  // the deadline
            ++woke;
        },
        asio::detached);
    io.run_for(1s);
    EXPECT_EQ(woke, 2);
}

}  // namespace
}  // namespace quillomare::app::core::queue::queue_test

#include "net/queue.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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


// A wait with a deadline ends Empty at the deadline (not before) when nothing comes, with the
// value when one is pushed while it waits, and Closed once the last sender has left and what
// was queued has been taken.
TEST(Queue, AReceiveWithADeadlineTakesWhatComesInTimeElseEndsAtTheDeadline) {
    using namespace std::chrono_literals;
    using Got = std::pair<ReceiveResult, std::optional<int>>;
    asio::io_context io;
    auto [tx, rx] = make<int>(io.get_executor(), unbounded);
    auto next = [&rx](std::chrono::milliseconds limit) -> asio::awaitable<Got> {
        std::optional<int> out;
        const auto got = co_await rx.receive_until(std::chrono::steady_clock::now() + limit, out);
        co_return Got{got, out};
    };
    asio::steady_timer later(io);
    auto at_20ms = [&](auto act) {
        later.expires_after(20ms);
        later.async_wait([act](std::error_code) mutable { act(); });
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(test::run(io, next(50ms)), Got(ReceiveResult::Empty, std::nullopt));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    at_20ms([&] { tx.try_send(7); });
    EXPECT_EQ(test::run(io, next(60s)), Got(ReceiveResult::Item, 7));

    ASSERT_EQ(tx.try_send(8), SendResult::Sent);
    ASSERT_EQ(tx.try_send(9), SendResult::Sent);
    EXPECT_EQ(test::run(io, next(60s)), Got(ReceiveResult::Item, 8));
    at_20ms([&] { tx.reset(); });
    EXPECT_EQ(test::run(io, next(60s)), Got(ReceiveResult::Item, 9));
    EXPECT_EQ(test::run(io, next(60s)), Got(ReceiveResult::Closed, std::nullopt));
}

// A quiet send queues like any other but rings no bell: its value waits for the receiver's
// next wake-up (its own deadline or a ring for something else), and a full queue refuses it
// with the value left to the sender.
TEST(Queue, AQuietSendWaitsForTheReceiversNextWakeUp) {
    asio::io_context io;
    auto bell = TimedDoorbell::make(io.get_executor());
    auto [tx, rx] = make<std::string>(2, bell);
    ASSERT_EQ(tx.try_send_quietly(std::string("quiet")), SendResult::Sent);
    EXPECT_EQ(bell->rings(), 0u);
    EXPECT_TRUE(rx.ready());
    ASSERT_EQ(tx.try_send(std::string("rung")), SendResult::Sent);
    EXPECT_EQ(bell->rings(), 1u);
    std::string refused = "refused";
    EXPECT_EQ(tx.try_send_quietly(std::move(refused)), SendResult::Full);
    EXPECT_EQ(refused, "refused");
    EXPECT_EQ(rx.try_receive(), std::optional<std::string>("quiet"));
    EXPECT_EQ(rx.try_receive(), std::optional<std::string>("rung"));
    rx = Receiver<std::string>();
    EXPECT_EQ(tx.try_send_quietly(std::string("late")), SendResult::Closed);
}

// A batched wait sleeps through the pushes before the batch is complete (they ring nobody)
// and ends at the push that completes it, with the front value; at its deadline it takes
// what came, however little; the last sender leaving ends it. Afterwards a single push
// wakes a plain wait again.
TEST(Queue, ABatchedReceiveWakesOnceTheBatchIsQueuedOrAtItsDeadline) {
    using namespace std::chrono_literals;
    using Got = std::pair<ReceiveResult, std::optional<int>>;
    // A doorbell that counts the rings of pushes.
    struct CountingBell final : Bell {
        explicit CountingBell(asio::io_context& io) : inner(io.get_executor()) {}
        void ring() override { inner.ring(); }
        void ring_after_push() override {
            ++push_rings;
            inner.ring_after_push();
        }
        asio::awaitable<void> wait() override { return inner.wait(); }
        Doorbell inner;
        int push_rings = 0;
    };
    asio::io_context io;
    auto bell = std::make_shared<CountingBell>(io);
    auto [tx, rx] = make<int>(unbounded, bell);
    std::optional<Got> done;
    auto wait_for = [&](std::size_t batch, std::chrono::milliseconds limit) {
        done.reset();
        asio::co_spawn(io, [&, batch, limit]() -> asio::awaitable<void> {
            std::optional<int> out;
            const auto got = co_await rx.receive_batch_until(batch, std::chrono::steady_clock::now() + limit, out);
            done = Got{got, out};
        }, asio::detached);
        io.restart();
        io.poll();
    };
    auto settle = [&] {
        io.restart();
        io.poll();
    };

    wait_for(3, 60s);
    ASSERT_FALSE(done);
    ASSERT_EQ(tx.try_send(1), SendResult::Sent);
    ASSERT_EQ(tx.try_send(2), SendResult::Sent);
    settle();
    EXPECT_FALSE(done) << "two of a batch of three ended the wait";
    EXPECT_EQ(bell->push_rings, 0) << "pushes before the batch was complete rang";
    ASSERT_EQ(tx.try_send(3), SendResult::Sent);
    test::run_until(io, [&] { return done.has_value(); });
    EXPECT_EQ(*done, Got(ReceiveResult::Item, 1));
    EXPECT_EQ(bell->push_rings, 1);
    int value = 0;
    ASSERT_EQ(rx.try_receive(value), ReceiveResult::Item);
    ASSERT_EQ(rx.try_receive(value), ReceiveResult::Item);

    // Enough queued already: no wait at all.
    for (int v : {4, 5}) ASSERT_EQ(tx.try_send(v), SendResult::Sent);
    wait_for(2, 60s);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, Got(ReceiveResult::Item, 4));
    ASSERT_EQ(rx.try_receive(value), ReceiveResult::Item);

    const auto start = std::chrono::steady_clock::now();
    wait_for(4, 50ms);
    ASSERT_EQ(tx.try_send(6), SendResult::Sent);
    test::run_until(io, [&] { return done.has_value(); });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_EQ(*done, Got(ReceiveResult::Item, 6)) << "the deadline takes what came";

    wait_for(4, 50ms);
    test::run_until(io, [&] { return done.has_value(); });
    EXPECT_EQ(*done, Got(ReceiveResult::Empty, std::nullopt));

    // A plain wait after a batched one is woken by one push.
    bool plain = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        plain = (co_await rx.receive()) == 7;
    }, asio::detached);
    settle();
    ASSERT_EQ(tx.try_send(7), SendResult::Sent);
    test::run_until(io, [&] { return plain; });

    ASSERT_EQ(tx.try_send(8), SendResult::Sent);
    wait_for(4, 60s);
    ASSERT_FALSE(done);
    tx.reset();
    test::run_until(io, [&] { return done.has_value(); });
    EXPECT_EQ(*done, Got(ReceiveResult::Item, 8)) << "what was queued is still taken";
    wait_for(4, 60s);
    test::run_until(io, [&] { return done.has_value(); });
    EXPECT_EQ(*done, Got(ReceiveResult::Closed, std::nullopt));
}

// A doorbell made to wake at once resumes its waiter inside a push made on a thread that runs
// the waiter's executor (its strand being idle counts: asio runs it in place then); any other
// ring (another thread, the last sender leaving), and every ring of a queued doorbell, lets
// the ringer go on first.
TEST(Doorbell, OnlyAPushOnTheWaitersOwnThreadWakesItAtOnce) {
    enum class From { same_executor, other_strand, other_thread, last_sender_leaving };
    struct Case {
        std::string name;
        Doorbell::Wake wake;
        From from;
        bool woken_before_return;
    };
    using W = Doorbell::Wake;
    const std::vector<Case> cases = {
        {"queued, same executor", W::queued, From::same_executor, false},
        {"at once, same executor", W::at_once, From::same_executor, true},
        {"at once, another strand of its context", W::at_once, From::other_strand, true},
        {"at once, another thread", W::at_once, From::other_thread, false},
        {"at once, last sender leaving", W::at_once, From::last_sender_leaving, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io(1);
        auto consumer = asio::make_strand(io.get_executor());
        auto [tx, rx] = make<int>(io.get_executor(), 4, std::make_shared<Doorbell>(io.get_executor(), c.wake));
        std::vector<int> got;
        bool closed = false;
        asio::co_spawn(consumer, [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
            while (auto v = co_await rx.receive()) got.push_back(*v);
            closed = true;
        }, asio::detached);
        io.poll();
        ASSERT_TRUE(got.empty());
        // What the consumer had done when the ringer's call returned.
        std::optional<bool> done_at_return;
        auto ring = [&] {
            if (c.from == From::last_sender_leaving) {
                tx.reset();
                done_at_return = closed;
            } else {
                ASSERT_EQ(tx.try_send(7), SendResult::Sent);
                done_at_return = !got.empty();
            }
        };
        std::thread other;
        if (c.from == From::same_executor || c.from == From::last_sender_leaving)
            asio::post(consumer, ring);
        else if (c.from == From::other_strand)
            asio::post(asio::make_strand(io.get_executor()), ring);
        else
            other = std::thread(ring);
        if (other.joinable()) other.join();
        test::run_until(io, [&] { return done_at_return.has_value() && (closed || !got.empty()); });
        EXPECT_EQ(*done_at_return, c.woken_before_return);
        if (c.from != From::last_sender_leaving) {
            EXPECT_EQ(got, std::vector<int>{7});
        }
        tx.reset();
        test::run_until(io, [&] { return closed; });
    }
}

// A wait that loses a race is cancelled, and a ring that comes after it is kept for the
// next wait rather than lost.
TEST(Doorbell, ACancelledWaitLeavesTheNextRingToTheNextWait) {
    using namespace asio::experimental::awaitable_operators;
    for (auto wake : {Doorbell::Wake::queued, Doorbell::Wake::at_once}) {
        asio::io_context io(1);
        auto bell = std::make_shared<Doorbell>(io.get_executor(), wake);
        auto raced = [&]() -> asio::awaitable<std::size_t> {
            asio::steady_timer soon(io, std::chrono::milliseconds(5));
            auto won = co_await (bell->wait() || soon.async_wait(asio::use_awaitable));
            bell->ring_after_push();  // nobody waits now
            asio::steady_timer late(io, std::chrono::seconds(10));
            auto next = co_await (bell->wait() || late.async_wait(asio::use_awaitable));
            co_return won.index() * 10 + next.index();
        };
        EXPECT_EQ(test::run(io, raced()), 10u) << "the timer won the first race, the kept ring the second";
    }
}

// A task asleep on a doorbell when its context goes is freed with the context, also when
// it holds a sender of its own queue (the two would otherwise keep each other).
TEST(Doorbell, ATaskAsleepWhenItsContextGoesIsFreed) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    {
        asio::io_context io(1);
        auto [tx, rx] = make<int>(io.get_executor(), 4);
        asio::co_spawn(io, [rx = std::move(rx), tx = std::move(tx), held = std::move(held)]() mutable
                       -> asio::awaitable<void> {
            while (co_await rx.receive()) {
            }
        }, asio::detached);
        io.poll();
        ASSERT_FALSE(watch.expired()) << "the task is asleep";
    }
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quillomare::net::queue::queue_test

// The one-shot reply of a command: the answer reaches the requester whether it was already
// waiting or comes to read later; an unanswered reply closes.

#include "app/core/base/command.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillomare::app::core::command::command_reply_test {
namespace {

using namespace std::chrono_literals;

// The coroutine is given as a lambda that owns the receiver, so the receiver lives as long as the
// wait does. Nothing runs until the caller drives the io_context, which lets a test choose what
// happens before the wait begins.
std::future<std::optional<std::string>> receive(asio::io_context& io, ReplyReceiver rx) {
    return asio::co_spawn(
        io,
        [rx = std::move(rx)]() mutable -> asio::awaitable<std::optional<std::string>> { co_return co_await rx.receive(); },
        asio::use_future);
}

TEST(CommandReply, TheAnswerArrivesWhenItWasSentBeforeAndAfterTheRequesterWaits) {
    for (bool answer_first : {true, false}) {
        SCOPED_TRACE(answer_first ? "answered before the wait" : "answered during the wait");
        asio::io_context io;
        auto [tx, rx] = make_reply(io.get_executor());
        std::optional<std::future<std::optional<std::string>>> got;
        if (answer_first) {
            tx.reply("report");
            // The first answer settles the reply. If this one replaced it, or were queued ahead of
            // it, the final comparison would fail.
            tx.reply("a second answer is ignored");
            got = receive(io, std::move(rx));
        } else {
            got = receive(io, std::move(rx));
            io.poll();  // the receive now waits
            tx.reply("report");
        }
        io.run_for(1s);
        // Checked before get, which would block this thread for good if no answer had come, since
        // nothing else runs the io_context.
        ASSERT_EQ(got->wait_for(0s), std::future_status::ready);
        EXPECT_EQ(got->get(), std::optional<std::string>("report"));
    }
}

TEST(CommandReply, AReplyDroppedOrReplacedUnansweredClosesItsChannel) {
    asio::io_context io;
    auto [dropped_tx, dropped_rx] = make_reply(io.get_executor());
    // The receive is queued but has not started. Moving the sender into the inner scope then
    // destroys it unanswered at the closing brace, and the waiting side gets an empty result
    // instead of hanging.
    auto dropped = receive(io, std::move(dropped_rx));
    { auto gone = std::move(dropped_tx); }

    auto [old_tx, old_rx] = make_reply(io.get_executor());
    auto [new_tx, new_rx] = make_reply(io.get_executor());
    auto replaced = receive(io, std::move(old_rx));
    auto kept = receive(io, std::move(new_rx));
    // The assignment does two things: it closes the channel old_tx held so far, and it hands over
    // the one made for new_tx. The reply below therefore reaches new_rx, while old_rx ends empty.
    old_tx = std::move(new_tx);  // the earlier requester is let go
    old_tx.reply("newer");

    io.run_for(1s);
    ASSERT_EQ(dropped.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(dropped.get(), std::nullopt);
    ASSERT_EQ(replaced.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(replaced.get(), std::nullopt);
    ASSERT_EQ(kept.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(kept.get(), std::optional<std::string>("newer"));
}

}  // namespace
}  // namespace quillomare::app::core::command::command_reply_test

/*
 * Runs the coroutine that carries messages from the core's queue to a UI handler, and checks what
 * arrives and when it ends. Each test fills a queue, moves the receiving end into the pump and
 * drives the io_context itself, so handlers and checks share one thread and need no locking. The
 * sending end decides the pump's life: while a test holds it the pump waits for more, and dropping
 * it lets the pump finish.
 */
#include "exe/ui_pump.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/log.h"

#include <chrono>
#include <string>
#include <vector>

namespace ui_pump = quillomare::exe::ui_pump;
namespace ui = quillomare::app::core::lifecycle::ui;
namespace lifecycle = quillomare::app::core::lifecycle;

namespace {

TEST(UiPump, CarriesEveryMessageInOrderAndEndsWhenTheCoreIsGone) {
    asio::io_context io;
    auto [tx, rx] = lifecycle::make_ui_queue();
    for (int i = 0; i < 3; ++i) {
        lifecycle::UiMessage m{ui::Hint{"hint " + std::to_string(i)}};
        ASSERT_EQ(tx.try_send(std::move(m)), quillomare::app::core::queue::SendStatus::Sent);
    }
    std::vector<std::string> seen;
    bool ended = false;
    asio::co_spawn(asio::make_strand(io), ui_pump::pump_ui_messages(std::move(rx), [&](ui_pump::UiMessage m) {
                       if (auto* h = m.get_if<ui::Hint>()) seen.push_back(h->text);
                   }),
                   [&](std::exception_ptr) { ended = true; });
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen, (std::vector<std::string>{"hint 0", "hint 1", "hint 2"}));
    // The queue is empty but tx is still held, so the pump has to be waiting, not finished.
    EXPECT_FALSE(ended);

    lifecycle::UiMessage last{ui::Restarting{}};
    // Queued just before the sender goes. The handler records hints only, so seen stays at three.
    tx.try_send(std::move(last));
    tx = {};  // the core drops its sender
    // An io_context that ran out of work stays stopped, and a further run would return at once
    // without this call.
    io.restart();
    io.run_for(std::chrono::seconds(5));
    EXPECT_TRUE(ended);
    EXPECT_EQ(seen.size(), 3u);
}

// A round-trip time is only a debug line on the UI thread: with that level filtered out it is
// not handed over (the UI thread is not woken for it); with debug on it is, in its place.
TEST(UiPump, ARoundTripTimeReachesTheUiOnlyWhileItsDebugLineIsWritten) {
    namespace log = quillomare::core::log;
    auto carried = [](bool debug) {
        // Sets the log level for the whole run, so it must outlive the pumping below.
        const log::Capture filter(debug ? log::Level::debug : log::Level::info);
        asio::io_context io;
        auto [tx, rx] = lifecycle::make_ui_queue();
        auto send = [&tx](lifecycle::UiMessage m) {
            EXPECT_EQ(tx.try_send(std::move(m)), quillomare::app::core::queue::SendStatus::Sent);
        };
        send(lifecycle::UiMessage{ui::Hint{"before"}});
        // Placed between two hints, so the result shows both whether it was carried and whether it
        // kept its place.
        send(lifecycle::UiMessage{ui::Latency{{}, 2.5}});
        send(lifecycle::UiMessage{ui::Hint{"after"}});
        std::vector<std::string> seen;
        asio::co_spawn(asio::make_strand(io), ui_pump::pump_ui_messages(std::move(rx), [&](ui_pump::UiMessage m) {
                           if (auto* h = m.get_if<ui::Hint>()) seen.push_back(h->text);
                           if (auto* l = m.get_if<ui::Latency>()) seen.push_back("latency " + std::to_string(l->rtt_ms));
                       }),
                       asio::detached);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // tx stays alive, so the pump does not end by itself; the last hint marks the finish, and
        // the deadline keeps a failure from hanging the test.
        while ((seen.empty() || seen.back() != "after") && std::chrono::steady_clock::now() < deadline)
            io.run_for(std::chrono::milliseconds(20));
        return seen;
    };
    EXPECT_EQ(carried(false), (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(carried(true), (std::vector<std::string>{"before", "latency 2.500000", "after"}));
}

}  // namespace

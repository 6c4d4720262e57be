// The receiver task and the host's synthetic stream on one runtime, joined by an in-memory
// video connection: the colours arrive in order, the statistics come every second, and
// stopping the host ends the receiver.

#include "app/extend/receiver.h"
#include "app/extend/synthetic.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

namespace quillomare::testing::receiver_task_test {

using namespace quillomare::app::extend;
namespace qc = quillomare::core;
namespace events = quillomare::app::core::events;
namespace qp = quillomare::core::packet;
namespace nq = quillomare::net::queue;
using namespace std::chrono_literals;

// Two sessions wired crosswise: what one sends on queue_a arrives on the other's inbound. The
// tests move a session out of here into its task, which leaves the member null and the task as the
// owner.
struct Link {
    net::SessionPtr host = std::make_shared<net::session::Session>();
    net::SessionPtr receiver = std::make_shared<net::session::Session>();
    explicit Link(const asio::any_io_executor& ex) {
        auto [h2r_tx, h2r_rx] = nq::make<qc::Packet>(ex, 256);
        auto [r2h_tx, r2h_rx] = nq::make<qc::Packet>(ex, 256);
        host->queue_a = std::move(h2r_tx);
        host->inbound = std::move(r2h_rx);
        receiver->queue_a = std::move(r2h_tx);
        receiver->inbound = std::move(h2r_rx);
    }
};

TEST(ReceiverTask, ShowsTheSyntheticStreamAndEndsWhenTheHostStops) {
    asio::io_context io;
    auto ex = io.get_executor();
    Link link(ex);
    const qc::Uuid host_id{{1}}, receiver_id{{2}};
    auto [host_tx, host_rx] = events::make_queue();
    auto [recv_tx, recv_rx] = events::make_queue();
    auto slot = std::make_shared<frame_slot::FrameSlot>();

    asio::cancellation_signal stop_host;
    // Only the host task is bound to a cancellation slot. The receiver has none, so when it ends
    // later in the test, it does so because of what the host did.
    asio::co_spawn(ex, synthetic::run_synthetic(receiver_id, std::move(link.host), host_tx),
                   asio::bind_cancellation_slot(stop_host.slot(), asio::detached));
    bool receiver_done = false;
    asio::co_spawn(ex,
                   receiver::run_receiver(host_id, std::nullopt, nullptr, recv_tx, std::move(link.receiver), 60'000,
                                          true, receiver::Context{slot, {}, &qc::system_clock(), qc::LinkKind::Unknown}),
                   [&](std::exception_ptr) { receiver_done = true; });

    std::vector<events::ReceiverStatus> colours;
    std::vector<events::ExtendStats> stats;
    std::vector<std::uint8_t> marks;
    bool closed = false, host_first_sent = false;
    // Runs the io_context in 5 ms slices on the test's own thread and empties both event queues
    // after each slice, so the captured vectors and flags need no lock. After 30 s of real time it
    // gives up, and the final call to until() then returns false.
    auto pump = [&](const std::function<bool()>& until) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!until() && std::chrono::steady_clock::now() < deadline) {
            io.run_for(5ms);
            while (auto e = recv_rx.try_receive()) {
                if (auto* c = e->get_if<events::ReceiverStatus>()) colours.push_back(*c);
                if (auto* s = e->get_if<events::ExtendStats>()) stats.push_back(*s);
                if (auto* m = e->get_if<events::ExtendSetupStep>()) marks.push_back(m->mark);
                if (e->get_if<events::VideoClosed>()) closed = true;
            }
            while (auto e = host_rx.try_receive())
                if (auto* m = e->get_if<events::ExtendSetupStep>()) host_first_sent = host_first_sent || m->mark == 7;
        }
        return until();
    };

    // The loop below indexes the first three colours and back() needs a non-empty vector, so a
    // timeout has to stop the test here.
    ASSERT_TRUE(pump([&] { return stats.size() >= 2 && colours.size() >= 3 && marks.size() >= 3; }));
    for (std::size_t i = 0; i < 3; ++i) {
        // The stream starts at colour(1), not colour(0), hence i + 1.
        const auto want = synthetic::colour(i + 1);
        EXPECT_EQ(std::tuple(colours[i].r, colours[i].g, colours[i].b), std::tuple(want[0], want[1], want[2])) << i;
        EXPECT_EQ(colours[i].peer, host_id);
    }
    EXPECT_TRUE(host_first_sent);
    // The wait accepts three or more marks, but this compares the whole list, so a repeated or
    // misplaced mark fails.
    EXPECT_EQ(marks, (std::vector<std::uint8_t>{8, 9, 10}));
    EXPECT_GT(stats.back().fps, 10.0);
    EXPECT_EQ(stats.back().dropped, 0u);
    EXPECT_FALSE(slot->enabled());  // no configuration: nothing is decoded
    // The statistics are published in the slot even though decoding was never enabled.
    EXPECT_TRUE(slot->current_stats());

    stop_host.emit(asio::cancellation_type::all);
    ASSERT_TRUE(pump([&] { return closed && receiver_done; }));
    EXPECT_FALSE(slot->current_stats());
}

TEST(ReceiverTask, AbortedTaskLetsGoOfTheSlotAndTheConnection) {
    asio::io_context io;
    auto ex = io.get_executor();
    Link link(ex);
    auto [tx, rx] = events::make_queue();
    auto slot = std::make_shared<frame_slot::FrameSlot>();
    // Taken before the session is moved into the task; afterwards link.receiver is null and there
    // would be nothing to watch.
    std::weak_ptr<net::session::Session> connection = link.receiver;
    asio::cancellation_signal abort;
    bool done = false;
    asio::co_spawn(ex,
                   receiver::run_receiver({}, std::nullopt, nullptr, tx, std::move(link.receiver), 60'000, true,
                                          receiver::Context{slot, {}, &qc::system_clock(), qc::LinkKind::Unknown}),
                   asio::bind_cancellation_slot(abort.slot(), [&](std::exception_ptr) { done = true; }));
    // No synthetic host runs here. One configuration sent by hand is enough to make the receiver
    // enable the slot.
    qc::Packet config{qp::VideoConfig{1, 320, 240}};
    ASSERT_EQ(link.host->queue_a.try_send(config), nq::SendResult::Sent);
    // One deadline covers both waiting loops, so they share the 30 s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!slot->enabled() && std::chrono::steady_clock::now() < deadline) io.run_for(5ms);
    // Without this, the checks after the abort would also pass for a receiver that had never
    // touched the slot.
    ASSERT_TRUE(slot->enabled());
    abort.emit(asio::cancellation_type::all);
    while (!done && std::chrono::steady_clock::now() < deadline) io.run_for(5ms);
    EXPECT_TRUE(done);
    EXPECT_FALSE(slot->enabled());
    EXPECT_FALSE(slot->current_stats());
    // The test holds no strong reference to the receiver's session, so the weak pointer expires
    // only if the ended task released its own.
    EXPECT_TRUE(connection.expired());
    // Nothing more is reported after the abort.
    while (auto e = rx.try_receive()) EXPECT_FALSE(e->get_if<events::VideoClosed>());
}

}  // namespace quillomare::testing::receiver_task_test

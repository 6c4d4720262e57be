/*
 * Runs a session runner coroutine on a single-threaded io_context with a hand-moved clock and a
 * ticker fed from a channel, so the runner tests do not wait for real seconds. A test puts packets
 * in the inbound queue or ticks in the channel, the context is polled until nothing is ready, and
 * the result is read from queue A, the recording sink and the captured log. Clock steps must come
 * before the packet or tick that should see them, because both helpers run the runner at once. The
 * last test instead puts a runner on a strand and checks where its events are sent from.
 */
#include "app/sessions/runner.h"

#include "app/core/base/tasks.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace quillomare::app::sessions::runner::runner_test {
namespace {

using namespace std::chrono_literals;
namespace p = qc::packet;

// Keeps the events in the order they were sent. It reports success for each one without
// suspending, so the runner is not held up or refused by its sink.
struct RecordingSink final : net::SessionEventSink {
    std::vector<net::SessionEvent> events;
    asio::awaitable<bool> send(net::SessionEvent event) override {
        events.push_back(std::move(event));
        co_return true;
    }
};

using TickChannel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;

// Ticks when the test says so.
struct ManualTicker final : Ticker {
    explicit ManualTicker(std::shared_ptr<TickChannel> t) : ticks(std::move(t)) {}
    asio::awaitable<bool> next() override {
        std::tuple<asio::error_code, int> r =
            co_await ticks->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        // as_tuple hands a channel error back as a value instead of throwing. A received tick
        // gives true, an error such as a closed channel or a cancelled wait gives false.
        co_return !std::get<0>(r);
    }
    std::shared_ptr<TickChannel> ticks;
};

// A runner on a single-threaded io_context, moved along only by the test.
class RunnerTest : public ::testing::Test {
protected:
    const qc::Uuid peer = *qc::parse_uuid("0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a");
    asio::io_context io;
    qc::ManualClock clock;
    // The session's side of the two queues the runner uses.
    std::pair<net::session::PacketSender, net::session::PacketReceiver> a =
        net::queue::make<qc::Packet>(io.get_executor(), 256);
    std::pair<net::session::PacketSender, net::session::PacketReceiver> in =
        net::queue::make<qc::Packet>(io.get_executor(), 256);
    // Both names are references into the pairs above, so resetting one drops the fixture's own end
    // of that queue.
    net::session::PacketReceiver& queue_a = a.second;  // what the write pump would take
    net::session::PacketSender& inbound = in.first;    // what the read pump would feed
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<TickChannel> ticks = std::make_shared<TickChannel>(io, 16);
    bool finished = false;
    qc::log::Capture capture{qc::log::Level::debug};

    void SetUp() override {
        // The sender of queue A is copied, so the fixture still holds one in a.first. The inbound
        // receiver is moved, which leaves the runner as its only reader.
        Args args{.peer = peer,
                  .gen = 7,
                  .queue_a = a.first,
                  .inbound = std::move(in.second),
                  .events = sink,
                  .clock = &clock};
        args.ticker = std::make_unique<ManualTicker>(ticks);
        // The flag is set before the rethrow, so an exception from the runner both counts as an
        // end and surfaces from io.poll() inside settle().
        asio::co_spawn(io, run(std::move(args)), [this](std::exception_ptr e) {
            finished = true;
            if (e) std::rethrow_exception(e);
        });
        settle();
    }

    void TearDown() override {
        // Let the runner end before the io_context goes, so no coroutine is left suspended.
        inbound.reset();
        settle();
        EXPECT_TRUE(finished);
    }

    void settle() {
        // An io_context that runs out of work stops, and poll() then does nothing until restart().
        // Polling repeats until a pass runs no handler, so chains of wake-ups are finished when
        // this returns.
        io.restart();
        while (io.poll() != 0) io.restart();
    }
    void tick() {
        ticks->try_send(asio::error_code{}, 0);
        settle();
    }
    void from_peer(qc::Packet packet) {
        ASSERT_EQ(inbound.try_send(std::move(packet)), net::queue::SendResult::Sent);
        settle();
    }
    // Drains queue A, so each call returns only what was queued since the one before.
    std::vector<qc::Packet> sent() {
        std::vector<qc::Packet> out;
        qc::Packet packet;
        while (queue_a.try_receive(packet) == net::queue::ReceiveResult::Item) out.push_back(std::move(packet));
        return out;
    }
    template <typename E>
    std::vector<E> events_of() const {
        std::vector<E> out;
        for (const auto& e : sink->events)
            if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
        return out;
    }
    // Asks for exactly one SessionClosed, so a runner that reported its end twice would fail here
    // too.
    bool closed(bool graceful) const {
        const auto c = events_of<net::SessionClosed>();
        return finished && c.size() == 1 && c[0].peer == peer && c[0].gen == 7 && c[0].graceful == graceful;
    }
    bool logged(std::string_view text) const { return capture.contains("quillomare_app::sessions::runner", text); }
};

TEST_F(RunnerTest, PingsAtOnceThenEveryTickWithRisingSeq) {
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        tick();
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        const auto& ping = std::get<p::Ping>(out[0]);
        EXPECT_EQ(ping.seq, seq);
        EXPECT_EQ(ping.sent_at_ms, qc::unix_ms(clock.wall_now()));
        from_peer(p::Pong{seq, ping.sent_at_ms});
        clock.advance(5s);
    }
    EXPECT_FALSE(finished);
}

TEST_F(RunnerTest, AnswersPingsAndMeasuresPongs) {
    tick();
    const auto ping = std::get<p::Ping>(sent().at(0));
    clock.advance(400us);
    // The echoed time is not trusted for our own ping: the round trip is ours.
    from_peer(p::Pong{ping.seq, 0});
    // A pong for a ping someone else queued, stamped in the future.
    from_peer(p::Pong{0, qc::unix_ms(clock.wall_now()) + 10'000});

    // Read after the 400 us step, as the offsets are our time minus the peer's: a ping stamped
    // 2,003 ms ago gives 2,003, one stamped 500 ms ahead gives -500. The pongs must echo the
    // stamps unchanged.
    const auto now_ms = qc::unix_ms(clock.wall_now());
    from_peer(p::Ping{42, now_ms - 2'003});
    from_peer(p::Ping{43, now_ms + 500});

    const auto rtts = events_of<net::Rtt>();
    ASSERT_EQ(rtts.size(), 2u);
    EXPECT_DOUBLE_EQ(rtts[0].rtt_ms, 0.4);
    EXPECT_DOUBLE_EQ(rtts[1].rtt_ms, 0.0);
    const auto pings = events_of<net::PeerPing>();
    ASSERT_EQ(pings.size(), 2u);
    EXPECT_EQ(pings[0].offset_ms, 2'003);
    EXPECT_EQ(pings[1].offset_ms, -500);
    const auto out = sent();
    // Our own ping was already drained above, so only the two pongs are left.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::get<p::Pong>(out[0]), (p::Pong{42, now_ms - 2'003}));
    EXPECT_EQ(std::get<p::Pong>(out[1]), (p::Pong{43, now_ms + 500}));
}

TEST_F(RunnerTest, HandsOtherPacketsOnAndIgnoresIntroAndVideo) {
    from_peer(p::Hello{"x", "linux", "0.1.0", peer, {}, qc::StreamRole::Control, qc::DialIntent::Manual});
    from_peer(p::VideoFrame{});
    from_peer(p::Features{{"cap:vstats1"}});
    from_peer(p::Bye{qc::ByeReason::AutoConnectOff});
    const auto packets = events_of<net::PeerPacket>();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<p::Features>(packets[0].packet));
    EXPECT_TRUE(std::holds_alternative<p::Bye>(packets[1].packet));
    EXPECT_EQ(packets[0].peer, peer);
    EXPECT_TRUE(logged("intro packet on a live session — ignored uuid=0a0a0a0a"));
    EXPECT_TRUE(logged("video packet on the control session — ignored"));
    // Counts events of every kind, so the Hello and the video frame left no trace in the sink.
    EXPECT_EQ(sink->events.size(), 2u);
}

TEST_F(RunnerTest, GoodbyeEndsGracefully) {
    tick();
    from_peer(p::Goodbye{});
    EXPECT_TRUE(closed(true));
    EXPECT_FALSE(logged("session timed out"));
    // Nothing more once ended.
    inbound.try_send(qc::Packet{p::Features{}});
    tick();
    EXPECT_TRUE(events_of<net::PeerPacket>().empty());
}

TEST_F(RunnerTest, SilentPeerTimesOutOnTheFirstTickPastFifteenSeconds) {
    for (int i = 0; i < 4; ++i) {  // 0, 5, 10, 15 s
        tick();
        ASSERT_FALSE(finished) << i;
        clock.advance(5s);
    }
    tick();  // 20 s
    EXPECT_TRUE(closed(false));
    EXPECT_TRUE(logged("session timed out — no reply within liveness window uuid=0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a "
                       "probe_expired=false"));
}

TEST_F(RunnerTest, AnyPacketKeepsTheSessionAlive) {
    // Ten rounds cover 50 s, far beyond the 15 s window, with a packet every 5 s and not a single
    // Pong.
    for (int i = 0; i < 10; ++i) {
        tick();
        clock.advance(5s);
        from_peer(p::Features{});
    }
    EXPECT_FALSE(finished);
}

TEST_F(RunnerTest, WallClockJumpProbesAndASilentPeerEndsAfterFourSeconds) {
    tick();
    clock.advance(5s);
    from_peer(p::Features{});
    clock.jump_wall(60s);
    // Since the last tick the wall clock has moved 65 s, which starts the probe. The packet heard
    // just before keeps the 15 s window open, so the end at the next tick can only come from the
    // probe.
    tick();
    EXPECT_TRUE(logged("wall clock jumped across ping ticks (system slept) — probing peer uuid=0a0a0a0a"));
    EXPECT_FALSE(finished);
    clock.advance(5s);
    tick();
    EXPECT_TRUE(closed(false));
    EXPECT_TRUE(logged("probe_expired=true"));
}

TEST_F(RunnerTest, WallClockJumpAnsweredInTimeChangesNothing) {
    tick();
    clock.advance(5s);
    clock.jump_wall(60s);
    from_peer(p::Features{});
    tick();
    ASSERT_TRUE(logged("probing peer"));
    clock.advance(2s);
    // The packet before the tick came too early to answer the probe; this one comes 2 s into its 4
    // s. The session then goes on to its third ping.
    from_peer(p::Pong{2, 0});
    clock.advance(3s);
    tick();
    EXPECT_FALSE(finished);
    EXPECT_EQ(sent().size(), 3u);
}

TEST_F(RunnerTest, ClosedInboundQueueEndsTheSession) {
    from_peer(p::Features{});
    inbound.reset();  // the read pump ended
    settle();
    EXPECT_TRUE(closed(false));
    EXPECT_EQ(events_of<net::PeerPacket>().size(), 1u);
}

TEST_F(RunnerTest, ClosedQueueAEndsTheSessionOnTheNextTick) {
    // The runner still holds its own sender, so it learns of the closed queue only when a send
    // fails. A lost pong is tolerated, a lost ping ends the session.
    a.first.reset();
    queue_a.reset();  // the write pump is gone
    from_peer(p::Ping{1, 1});  // the pong is dropped, nothing breaks
    EXPECT_FALSE(finished);
    tick();
    EXPECT_TRUE(closed(false));
}

// A tick that never comes.
struct SilentTicker final : Ticker {
    // The deadline is not reached in practice, so the wait ends only by cancellation, which makes
    // next() return false.
    explicit SilentTicker(asio::any_io_executor ex) : timer(std::move(ex), std::chrono::steady_clock::time_point::max()) {}
    asio::awaitable<bool> next() override {
        std::tuple<asio::error_code> r = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        co_return !std::get<0>(r);
    }
    asio::steady_timer timer;
};

// Records whether the core's strand was running when each event came.
struct StrandSink final : net::SessionEventSink {
    explicit StrandSink(asio::strand<asio::io_context::executor_type>& s) : strand(s) {}
    asio::awaitable<bool> send(net::SessionEvent) override {
        on_strand.push_back(strand.running_in_this_thread());
        co_return true;
    }
    asio::strand<asio::io_context::executor_type>& strand;
    std::vector<bool> on_strand;
};

// The core owns the runner and aborts it from its strand; the runner's strand is made on top
// of it. Packets come from a read pump on the plain runtime executor: handling them must stay
// on the runner's strand (and so off the pump's thread), or the core's abort and the runner's
// own ticks run beside it.
TEST(RunnerStrand, PacketsFromAPumpOnAnotherExecutorAreHandledOnTheRunnersStrand) {
    asio::io_context io;
    auto core_strand = asio::make_strand(io.get_executor());
    auto [a_tx, a_rx] = net::queue::make<qc::Packet>(io.get_executor(), 256);
    auto [in_tx, in_rx] = net::queue::make<qc::Packet>(io.get_executor(), 256);
    auto sink = std::make_shared<StrandSink>(core_strand);
    Args args{.peer = *qc::parse_uuid("0a0a0a0a-0a0a-5a0a-8a0a-0a0a0a0a0a0a"),
              .gen = 3,
              .queue_a = std::move(a_tx),
              .inbound = std::move(in_rx),
              .events = sink};
    args.ticker = std::make_unique<SilentTicker>(io.get_executor());
    auto task = std::make_unique<app::core::OwnedTask>(core_strand, run(std::move(args)));
    // Lets the runner reach its wait on the inbound queue first, so that the wake-up really comes
    // from the pump's handler, outside the strand.
    io.poll();
    asio::post(io, [&] {  // the read pump
        in_tx.try_send(qc::Packet(p::Ping{1, 1}));
        in_tx.try_send(qc::Packet(p::Features{}));
    });
    io.restart();
    io.poll();
    // One event for the ping and one for the features packet. The runner's strand sits on top of
    // the core's, so the core's strand counts as running in both.
    EXPECT_EQ(sink->on_strand, (std::vector<bool>{true, true}));
    // The task is destroyed on the core's strand, the place the core aborts it from.
    asio::post(core_strand, [&] { task.reset(); });
    io.restart();
    io.run_for(1s);  // returns once the runner has ended
}

}  // namespace
}  // namespace quillomare::app::sessions::runner::runner_test

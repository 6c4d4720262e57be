// Dialling, accepting and greeting over real loopback connections, with the session runner
// on both ends.

#include "app/core/loop/startup_accept_loop.h"
#include "app/core/pairing/support.h"
#include "app/sessions/outgoing.h"
#include "app/sessions/runner.h"
#include "core/log.h"
#include "core/log_budget.h"
#include "net/handshake.h"
#include "net/noise.h"
#include "net/transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sys/socket.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace quillomare::app::sessions::session_flow_test {
namespace {

using namespace std::chrono_literals;
using asio::experimental::as_tuple;
using asio::use_awaitable;
using asio::ip::tcp;
namespace startup = app::core::startup;

const auto loopback = asio::ip::address_v4::loopback();

struct Sink final : net::SessionEventSink {
    std::vector<net::SessionEvent> events;
    asio::awaitable<bool> send(net::SessionEvent event) override {
        events.push_back(std::move(event));
        co_return true;
    }
    // Returns a pointer into the vector, or null when no such event has come. Clearing the sink or
    // adding another event can leave it dangling, so it must not be kept across either.
    template <typename E>
    E* first() {
        for (auto& e : events)
            if (auto* x = std::get_if<E>(&e)) return x;
        return nullptr;
    }
};

std::shared_ptr<const net::identity::Identity> make_identity() {
    auto id = net::identity::generate_keypair();
    EXPECT_TRUE(id);
    return std::make_shared<const net::identity::Identity>(*id);
}

class SessionFlow : public ::testing::Test {
protected:
    // Declared first and therefore destroyed last, after the sinks and the sessions and sockets
    // held in their events.
    asio::io_context io;
    std::shared_ptr<const net::identity::Identity> alpha = make_identity(), beta = make_identity();
    qc::Uuid alpha_uuid = net::identity::device_uuid(alpha->public_key);
    qc::Uuid beta_uuid = net::identity::device_uuid(beta->public_key);
    std::shared_ptr<Sink> alpha_events = std::make_shared<Sink>(), beta_events = std::make_shared<Sink>();
    qc::FixedEnvironment env;
    std::vector<std::string> alpha_tokens = app::core::support::capability_tokens(false, env);
    std::vector<std::string> beta_tokens = app::core::support::capability_tokens(true, env);
    // The UUID is derived from beta's own key, so this introduction passes the acceptor's check of
    // the claimed UUID against the key. The test of a false claim builds its own.
    net::LocalIntro beta_intro{"Beta", beta_uuid, beta_tokens};
    asio::cancellation_signal stop_listener;
    tcp::endpoint listener_at;
    // Only the listener is given this clock. Its rate limit and warning budget move when a test
    // advances it, while handshake, dial and run_until limits run on real time.
    qc::ManualClock clock;
    qc::log::Capture capture{qc::log::Level::debug};

    // Alpha listens on loopback with the real accept loop.
    void listen(std::function<void(startup::AcceptLoopConfig&)> adjust = {}) {
        // Port 0 lets the system pick a free port. It has to be read back before the acceptor is
        // moved into the accept loop.
        tcp::acceptor acceptor(io, tcp::endpoint(loopback, 0));
        listener_at = tcp::endpoint(loopback, acceptor.local_endpoint().port());
        startup::AcceptLoopConfig config{.identity = alpha,
                                         .device_name = qc::Watch<std::string>("Alpha"),
                                         .tokens = qc::Watch<std::vector<std::string>>(alpha_tokens),
                                         .events = alpha_events,
                                         .restrict_incoming_to_lan = true,
                                         .clock = &clock};
        // Runs after the defaults are filled in, so a test can override any of them.
        if (adjust) adjust(config);
        // Binding the slot is what lets stop_listener end the loop. A slot holds one handler, so a
        // running listener must be stopped before listen() is called again.
        asio::co_spawn(io, startup::accept_loop(std::move(acceptor), std::move(config)),
                       asio::bind_cancellation_slot(stop_listener.slot(), asio::detached));
    }

    // Runs at most one handler between checks, so the condition is seen soon after it comes true.
    // Returns false once the limit has passed. Work must be pending before the call: a context
    // that has run dry stops, and nothing here restarts it.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            io.run_one_for(10ms);
        }
        return true;
    }

    void TearDown() override {
        // Sessions end (their pumps say goodbye), the listener stops, and what is left runs out.
        alpha_events->events.clear();
        // The SessionUp events hold the session handles, so clearing the sinks is what drops the
        // sessions. This has to come before the final run, which gives their pumps time to finish.
        beta_events->events.clear();
        stop_listener.emit(asio::cancellation_type::terminal);
        io.run_for(100ms);
    }

    bool logged(std::string_view target, std::string_view text) const { return capture.contains(target, text); }
};

TEST_F(SessionFlow, DialAndAcceptBringTheSessionUpOnBothSidesAndTheRunnersKeepItAlive) {
    listen();
    spawn_session(io.get_executor(), alpha_uuid, listener_at, beta, beta_intro, qc::DialIntent::Auto, beta_events);
    ASSERT_TRUE(run_until([&] { return alpha_events->first<net::SessionUp>() && beta_events->first<net::SessionUp>(); }));

    // A reference into alpha's sink. It stays valid because the runners below report to sinks of
    // their own and nothing clears this one during the test.
    auto& at_alpha = *alpha_events->first<net::SessionUp>();
    EXPECT_EQ(at_alpha.intro.uuid, beta_uuid);
    EXPECT_EQ(at_alpha.intro.device_name, "Beta");
    EXPECT_EQ(at_alpha.intro.features, beta_tokens);
    EXPECT_EQ(at_alpha.intro.intent, qc::DialIntent::Auto);
    EXPECT_EQ(at_alpha.intro.role, qc::StreamRole::Control);
    EXPECT_EQ(at_alpha.intro.os, qc::OsKind::Linux);
    EXPECT_EQ(at_alpha.intro.version, "0.1.0");
    EXPECT_FALSE(at_alpha.initiated_by_us);
    EXPECT_EQ(at_alpha.addr, std::optional<asio::ip::address>(loopback));
    EXPECT_EQ(at_alpha.session->peer_static_key, beta->public_key);

    auto& at_beta = *beta_events->first<net::SessionUp>();
    EXPECT_EQ(at_beta.intro.uuid, alpha_uuid);
    EXPECT_EQ(at_beta.intro.device_name, "Alpha");
    EXPECT_EQ(at_beta.intro.features, alpha_tokens);
    EXPECT_EQ(at_beta.intro.intent, qc::DialIntent::Manual);  // a Welcome carries none
    EXPECT_TRUE(at_beta.initiated_by_us);
    EXPECT_EQ(at_beta.addr, std::optional<asio::ip::address>(loopback));
    // Both ends of one connection hold the same handshake hash (the pairing code).
    EXPECT_EQ(at_alpha.session->handshake_hash, at_beta.session->handshake_hash);

    // The runners of both ends ping at once and measure the round trip.
    auto alpha_runner_events = std::make_shared<Sink>(), beta_runner_events = std::make_shared<Sink>();
    asio::cancellation_signal abort_beta_runner, abort_alpha_runner;
    // Moves the inbound queue out of the event, so it can be called only once per session. queue_a
    // is copied and the event keeps the session itself, which is why dropping beta's session later
    // takes both steps: stopping the runner and clearing the sink.
    auto start_runner = [&](net::SessionUp& up, std::shared_ptr<Sink> sink, asio::cancellation_signal& abort) {
        runner::Args args{.peer = up.intro.uuid,
                          .gen = 1,
                          .queue_a = up.session->queue_a,
                          .inbound = std::move(up.session->inbound),
                          .events = sink};
        asio::co_spawn(io, runner::run(std::move(args)), asio::bind_cancellation_slot(abort.slot(), asio::detached));
    };
    start_runner(at_alpha, alpha_runner_events, abort_alpha_runner);
    start_runner(at_beta, beta_runner_events, abort_beta_runner);
    ASSERT_TRUE(run_until([&] { return alpha_runner_events->first<net::Rtt>() && beta_runner_events->first<net::Rtt>(); }));
    EXPECT_GE(alpha_runner_events->first<net::Rtt>()->rtt_ms, 0.0);
    // Needs no wait of its own: beta could measure a round trip only because alpha had received
    // beta's ping and answered it.
    EXPECT_TRUE(alpha_runner_events->first<net::PeerPing>());

    // Beta drops its session as the core does (the handle and the runner go): alpha's runner
    // sees the goodbye.
    abort_beta_runner.emit(asio::cancellation_type::terminal);
    // Destroys the SessionUp that at_beta refers to, so at_beta must not be used from here on.
    beta_events->events.clear();
    ASSERT_TRUE(run_until([&] { return alpha_runner_events->first<net::SessionClosed>() != nullptr; }));
    const auto closed = *alpha_runner_events->first<net::SessionClosed>();
    EXPECT_EQ(closed.peer, beta_uuid);
    EXPECT_TRUE(closed.graceful);
}

TEST_F(SessionFlow, ADeviceOtherThanTheOneDialledIsRefused) {
    listen();
    const qc::Uuid expected = beta_uuid;  // alpha answers, but we dialled someone else
    spawn_session(io.get_executor(), expected, listener_at, beta, beta_intro, qc::DialIntent::Manual, beta_events);
    ASSERT_TRUE(run_until([&] { return beta_events->first<net::DialFailed>() != nullptr; }));
    const auto& failed = *beta_events->first<net::DialFailed>();
    EXPECT_EQ(failed.peer, expected);
    // The message names the address that was dialled and the UUID of the device that answered
    // there, not the one that was expected.
    EXPECT_EQ(failed.error, fmt::format("127.0.0.1:{} answered as a different device ({})", listener_at.port(),
                                        alpha_uuid.to_string()));
    EXPECT_FALSE(beta_events->first<net::SessionUp>());
}

TEST_F(SessionFlow, APeerClaimingAnotherDevicesUuidIsRefused) {
    listen();
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Dials below the level of spawn_session, so the test can write the introduction
            // itself. The noise handshake is genuine and uses beta's key; only the UUID claimed
            // afterwards is false.
            auto session = co_await net::session::dial(std::nullopt, listener_at, *beta);
            EXPECT_TRUE(session);
            net::LocalIntro liar{"Beta", alpha_uuid, {}};  // claims alpha's UUID with beta's key
            qc::Packet hello = intro_packet(liar, IntroKind::Hello, qc::StreamRole::Control, qc::DialIntent::Manual);
            co_await send_intro(*session, std::move(hello));
            std::optional<qc::Packet> answer = co_await session->inbound.receive();
            // The acceptor answers only a valid Hello: at most its goodbye comes back.
            EXPECT_TRUE(!answer || std::holds_alternative<qc::packet::Goodbye>(*answer));
            // The coroutine works on the test's locals by reference, so the test has to wait for
            // this flag before it leaves.
            done = true;
        },
        asio::detached);
    ASSERT_TRUE(run_until([&] { return done; }));
    EXPECT_TRUE(logged("quillomare_app::sessions",
                       "failed: noise error: peer's claimed UUID does not match its key"));
    // The refusal happens before anything is reported, so the acceptor's side shows it only in the
    // log.
    EXPECT_TRUE(alpha_events->events.empty());
}

}  // namespace
}  // namespace quillomare::app::sessions::session_flow_test

namespace quillomare::app::sessions::session_flow_test {
namespace {

// A listener that does something other than speak the protocol.
class Misbehaving : public SessionFlow {
protected:
    // Listens from construction on. The system completes connections into its queue even when no
    // test accepts them, so a dial here connects with or without on_accept.
    tcp::acceptor raw{io, tcp::endpoint(loopback, 0)};
    // Keeps each accepted socket open after its handler has returned. Without it the dialler would
    // see a hang-up instead of silence.
    std::vector<tcp::socket> held;
    // Saved while the acceptor is open, so the port is still known after a test closes it. It must
    // stay declared after raw.
    tcp::endpoint raw_at{loopback, raw.local_endpoint().port()};

    // Accepts one connection and hands it to `then`.
    void on_accept(std::function<asio::awaitable<void>(tcp::socket&)> then) {
        // The coroutine goes on after on_accept has returned, so it takes its own copy of the
        // handler rather than a reference.
        asio::co_spawn(
            io,
            [this, then]() -> asio::awaitable<void> {
                std::tuple<asio::error_code, tcp::socket> accepted = co_await raw.async_accept(as_tuple(use_awaitable));
                if (std::get<0>(accepted)) co_return;
                held.push_back(std::move(std::get<1>(accepted)));
                co_await then(held.back());
            },
            asio::detached);
    }

    // Dials, waits for the failure and returns its text. If none comes, a placeholder is returned
    // instead of following a null pointer, so the caller's comparison fails with a readable
    // message.
    std::string dial_and_fail(DialTimings timings = {}) {
        spawn_session(io.get_executor(), alpha_uuid, raw_at, beta, beta_intro, qc::DialIntent::Manual, beta_events,
                      timings);
        EXPECT_TRUE(run_until([&] { return beta_events->first<net::DialFailed>() != nullptr; }));
        auto* failed = beta_events->first<net::DialFailed>();
        return failed ? failed->error : std::string("<no DialFailed>");
    }
    std::string addr() const { return fmt::format(" (127.0.0.1:{})", raw_at.port()); }
};

const std::string hung_up =
    "the other computer hung up while connecting — it may run a different Quillomare version. Update Quillomare on "
    "both computers";
const std::string no_answer = "the other computer did not answer in time — check that both are on the same network";

TEST_F(Misbehaving, NothingListening) {
    // With the acceptor closed the system refuses the connection at once, so this failure does not
    // depend on any time limit.
    raw.close();
    EXPECT_EQ(dial_and_fail(), "Quillomare is not running on the other computer, or it was just restarted" + addr());
}

TEST_F(Misbehaving, HangsUpDuringTheHandshake) {
    on_accept([](tcp::socket& s) -> asio::awaitable<void> {
        s.close();
        co_return;
    });
    EXPECT_EQ(dial_and_fail(), hung_up + addr());
}

TEST_F(Misbehaving, NeverAnswersTheHandshake) {
    on_accept([](tcp::socket&) -> asio::awaitable<void> { co_return; });
    DialTimings short_limits;
    // Only the handshake limit is shortened. The connection itself succeeds, and the silence after
    // it is what runs out of time.
    short_limits.dial.handshake = 150ms;
    EXPECT_EQ(dial_and_fail(short_limits), no_answer + addr());
}

TEST_F(Misbehaving, CompletesTheHandshakeButNeverGreets) {
    on_accept([this](tcp::socket& s) -> asio::awaitable<void> {
        // Answers with alpha's real key, so the dialler accepts the device and goes on to wait for
        // a Welcome. The wait that fails is then the introduction's, which has a limit of its own.
        auto builder = net::noise::new_builder(alpha->private_key);
        auto transport = co_await net::handshake::run_responder(s, *builder);
        EXPECT_TRUE(transport);
        // Keep the connection open and say nothing.
    });
    DialTimings short_limits;
    short_limits.intro = 150ms;
    EXPECT_EQ(dial_and_fail(short_limits), no_answer + addr());
}

TEST_F(Misbehaving, SpeaksANewerProtocol) {
    on_accept([](tcp::socket& s) -> asio::awaitable<void> {
        // The first byte of a frame is the protocol version. Ours is 21 (0x15, as the test of an
        // older peer shows), so 22 is one ahead. The other four bytes are the length, here 0.
        static constexpr std::uint8_t header[] = {22, 0, 0, 0, 0};
        co_await asio::async_write(s, asio::buffer(header), as_tuple(use_awaitable));
    });
    EXPECT_EQ(dial_and_fail(),
              "the other computer runs a newer Quillomare version — update Quillomare on this computer" + addr());
}

TEST_F(SessionFlow, AnOlderPeersFirstByteIsAnsweredWithOurVersion) {
    listen();
    // Larger than the five bytes expected, so the read cannot fill it and ends only when the
    // listener closes. as_tuple then gives the byte count along with the end-of-file error.
    std::vector<std::uint8_t> answer(16);
    std::size_t got = 0;
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            tcp::socket s(io);
            co_await s.async_connect(listener_at, as_tuple(use_awaitable));
            static constexpr std::uint8_t old_header[] = {20, 0, 0, 0, 0};
            co_await asio::async_write(s, asio::buffer(old_header), as_tuple(use_awaitable));
            // Everything until the listener hangs up.
            std::tuple<asio::error_code, std::size_t> r =
                co_await asio::async_read(s, asio::buffer(answer), as_tuple(use_awaitable));
            got = std::get<1>(r);
            done = true;
        },
        asio::detached);
    ASSERT_TRUE(run_until([&] { return done && alpha_events->first<net::IncomingVersionMismatch>(); }));
    answer.resize(got);
    // Just a bare header comes back: our version, 0x15 or 21, with a zero length. The caller's 20
    // is reported in the event instead.
    EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x15, 0, 0, 0, 0}));
    const auto mismatch = *alpha_events->first<net::IncomingVersionMismatch>();
    EXPECT_EQ(mismatch.version, 20);
    EXPECT_EQ(mismatch.ip, asio::ip::address(loopback));
    EXPECT_TRUE(logged("quillomare_app::sessions", "incoming connection from 127.0.0.1:"));
    EXPECT_TRUE(logged("quillomare_app::sessions", " speaks v20"));
}

}  // namespace
}  // namespace quillomare::app::sessions::session_flow_test

namespace quillomare::app::sessions::session_flow_test {
namespace {

// Clients that connect and say nothing, so their handshakes hang.
class ListenerLimits : public SessionFlow {
protected:
    // Open sockets are what keep the handshakes hanging. Clearing this vector closes them and so
    // ends the handshakes.
    std::vector<std::unique_ptr<tcp::socket>> clients;
    asio::ip::address pretend{loopback};  // where the listener believes connections come from
    std::set<unsigned short> judged;      // client ports the listener has taken and judged

    void listen_judging(std::chrono::nanoseconds handshake = 10s, bool restricted = true,
                        const std::function<void(startup::AcceptLoopConfig&)>& also = {}) {
        // A port judged by an earlier listener may come round again: it must not pass for
        // a new connection's before the listener has taken that one.
        judged.clear();
        listen([&](startup::AcceptLoopConfig& c) {
            // Replaces the address but keeps the real port. The port is how connect_one recognises
            // its own connection, whatever address the listener takes it for.
            c.peer_of = [this](const tcp::endpoint& real) {
                judged.insert(real.port());
                return tcp::endpoint(pretend, real.port());
            };
            c.limits.handshake = handshake;
            c.restrict_incoming_to_lan = restricted;
            // Runs last, so a test can override the limits set just above.
            if (also) also(c);
        });
    }
    // Connects one client that sends `first` (nothing: a silent one) and waits until the
    // listener has judged it: the address it is taken for is read at that moment, so the
    // next `pretend` must not come before.
    void connect_one(std::span<const std::uint8_t> first = {}) {
        auto s = std::make_unique<tcp::socket>(io);
        // A blocking connect works although the listener runs on this same thread: the system
        // completes it into the accept queue, and the listener takes it once run_until runs the
        // context.
        s->connect(listener_at);
        const auto port = s->local_endpoint().port();
        // Sent before the listener has taken the connection, so these bytes are already waiting
        // when its handshake starts.
        if (!first.empty()) asio::write(*s, asio::buffer(first.data(), first.size()));
        clients.push_back(std::move(s));
        EXPECT_TRUE(run_until([&] { return judged.contains(port); }, 30s)) << "the listener never took port " << port;
    }
    // Whether the listener closed the client's connection within a generous deadline.
    bool closed_by_listener(tcp::socket& client) {
        std::array<std::uint8_t, 1> byte{};
        std::optional<std::error_code> ended;
        // A single read tells the cases apart: end of file or a reset means the listener closed,
        // while a received byte or no result within the limit does not count as closed.
        client.async_read_some(asio::buffer(byte), [&](std::error_code ec, std::size_t) { ended = ec; });
        if (!run_until([&] { return ended.has_value(); }, 30s)) {
            // The pending read writes to the locals above, so it has to be cancelled and its
            // handler run before this function returns.
            client.cancel();
            run_until([&] { return ended.has_value(); }, 30s);
            return false;
        }
        return *ended == asio::error::eof || *ended == asio::error::connection_reset;
    }
    // Counts since the start of the test, not since the last call. Tests that need the lines of
    // one step compare with an earlier count.
    std::size_t lines(std::string_view text) const {
        return capture.find("quillomare_app::core::startup", text).size();
    }
    void TearDown() override {
        // Has to come before the base class runs the context for the last time, so that the ends
        // of these handshakes are handled there.
        clients.clear();  // hanging handshakes end with the connections
        SessionFlow::TearDown();
    }
};

TEST_F(ListenerLimits, OnlyLocalNetworkAddressesWhenRestricted) {
    listen_judging();
    const struct {
        const char* ip;
        bool admitted;
    } cases[] = {{"100.63.255.255", false}, {"100.128.0.1", false}, {"100.64.0.1", true}, {"172.15.0.1", false},
                 {"172.32.0.1", false},     {"172.31.255.254", true}, {"169.254.1.1", true}, {"8.8.8.8", false}};
    for (const auto& c : cases) {
        pretend = asio::ip::make_address(c.ip);
        const auto before = lines("refusing non-LAN connection from");
        connect_one();
        EXPECT_EQ(lines(fmt::format("refusing non-LAN connection from {} (restrict_incoming_to_lan)", c.ip)),
                  c.admitted ? 0u : 1u)
            << c.ip;
        // The first check looks for the line with this address; this one counts all refusals of
        // the step, so a line naming some other address would fail it.
        EXPECT_EQ(lines("refusing non-LAN connection from") - before, c.admitted ? 0u : 1u) << c.ip;
    }
}

TEST_F(ListenerLimits, UnrestrictedListenerTakesAnyAddress) {
    pretend = asio::ip::make_address("8.8.8.8");
    listen_judging(10s, false);
    connect_one();
    EXPECT_EQ(lines("refusing"), 0u);
}

TEST_F(ListenerLimits, TenHandshakesPerAddressPerMinute) {
    // Short handshakes, so the hanging ones make room for the next rather than hitting the cap of 8.
    listen_judging(1ms);
    pretend = asio::ip::make_address("192.168.7.7");
    // All ten come from one address, which may have only two handshakes running at once, so the 1
    // ms limit has to clear the earlier ones for that reason as well.
    for (int i = 0; i < 10; ++i) connect_one();
    EXPECT_EQ(lines("handshake rate limit hit"), 0u);
    connect_one();
    EXPECT_EQ(lines("handshake rate limit hit for 192.168.7.7 — dropping connection"), 1u);
    // The rate window follows the manual clock, so 61 s pass without waiting. The total below
    // stays at 1, which means the twelfth connection was let in.
    clock.advance(61s);
    connect_one();
    EXPECT_EQ(lines("handshake rate limit hit"), 1u);
    // Another address was never limited.
    pretend = asio::ip::make_address("192.168.7.8");
    connect_one();
    EXPECT_EQ(lines("handshake rate limit hit"), 1u);
}

// Eight connections that never say anything hold every slot; the next connection takes the
// oldest one's slot instead of being turned away.
TEST_F(ListenerLimits, ANewcomerTakesTheSlotOfTheOldestIdleHandshake) {
    listen_judging();
    for (int i = 0; i < 8; ++i) {
        pretend = asio::ip::make_address(fmt::format("10.0.0.{}", i + 1));  // clear of the per-address limit
        connect_one();
    }
    EXPECT_EQ(lines("handshake capacity reached"), 0u);
    pretend = asio::ip::make_address("10.0.0.99");
    connect_one();
    const auto dropped = capture.find("quillomare_app::core::startup", "handshake capacity reached");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_TRUE(dropped[0].message.starts_with("handshake capacity reached — dropping connection from 10.0.0.1:"));
    // The displaced connection is closed by the listener.
    EXPECT_TRUE(closed_by_listener(*clients.front()));
}

TEST_F(ListenerLimits, TwoHandshakesAtOncePerAddress) {
    listen_judging();
    pretend = asio::ip::make_address("10.0.0.5");
    connect_one();
    connect_one();
    EXPECT_EQ(lines("handshakes from"), 0u);
    // The third connection is over the limit of two. The eight slots are far from full, so no
    // older handshake is displaced for it.
    connect_one();
    EXPECT_EQ(lines("handshakes from 10.0.0.5 already in progress — dropping connection"), 1u);
}

TEST_F(ListenerLimits, ASilentConnectionIsDroppedAfterTheFirstMessageLimit) {
    // The whole handshake keeps its 10 s; only the wait for the first message is cut, to 50 ms.
    listen_judging(10s, true, [](startup::AcceptLoopConfig& c) { c.limits.first_message = 50ms; });
    connect_one();
    ASSERT_TRUE(run_until([&] {
        return capture.contains("quillomare_app::sessions", "failed: timed out: noise handshake");
    }, 30s));
}

// Eight idle connections (from five rotating addresses, as a hostile host would) do not keep
// an honest peer out: every one of its dials completes a session.
TEST_F(ListenerLimits, AnHonestPeerGetsInPastEightIdleConnections) {
    listen_judging();
    for (int i = 0; i < 8; ++i) {
        // Eight connections over five addresses give 1, 2, 3, 4, 5, 1, 2, 3, so no address has
        // more than two in one batch and the limit of two at once stays out of the way.
        pretend = asio::ip::make_address(fmt::format("10.0.0.{}", i % 5 + 1));
        connect_one();
    }
    pretend = asio::ip::make_address("10.0.0.200");
    int up = 0;
    for (int round = 0; round < 5; ++round) {
        // Drops the previous round's session and its events, so that the check below can only find
        // the outcome of this round.
        alpha_events->events.clear();
        beta_events->events.clear();
        // Every round the idle connections come back to fill the slots again.
        for (int i = 0; i < 8; ++i) {
            pretend = asio::ip::make_address(fmt::format("10.0.0.{}", i % 5 + 1));
            connect_one();
        }
        // The honest peer has an address of its own. Its five dials stay under the ten per minute,
        // which matters because the manual clock stands still during the whole test.
        pretend = asio::ip::make_address("10.0.0.200");
        spawn_session(io.get_executor(), alpha_uuid, listener_at, beta, beta_intro, qc::DialIntent::Manual, beta_events);
        // Either outcome ends the wait, so a refused dial is counted as missing at once instead of
        // using up the time limit.
        if (run_until([&] { return beta_events->first<net::SessionUp>() || beta_events->first<net::DialFailed>(); }) &&
            beta_events->first<net::SessionUp>())
            ++up;
    }
    EXPECT_EQ(up, 5);
}

// A host that opens and drops connections as fast as it can gets a few warning lines for
// them, not one each; the lines left out are counted in the next one written.
TEST_F(ListenerLimits, ChurnOnTheSessionPortWritesAFewWarningsAndCountsTheRest) {
    listen_judging();
    auto warnings = [&] {
        // Adds up the warnings of both log targets, because the expected total holds for the two
        // together and not for each.
        std::size_t n = 0;
        for (const auto& line : capture.events())
            n += line.level == qc::log::Level::warn &&
                 (line.target == "quillomare_app::sessions" || line.target == "quillomare_app::core::startup");
        return n;
    };
    auto churn = [&](int connections) {
        for (int i = 0; i < connections; ++i) {
            pretend = asio::ip::make_address(fmt::format("10.9.{}.{}", i / 200, i % 200 + 1));
            tcp::socket s(io);
            s.connect(listener_at);
            s.close();  // gone before its handshake starts
            io.run_for(2ms);
        }
    };
    churn(100);
    ASSERT_TRUE(run_until([&] { return warnings() >= qc::log::LineBudget::default_lines; }));
    // The budget has been reached by now. The extra time gives surplus warnings a chance to appear
    // before the exact count is checked.
    io.run_for(200ms);
    EXPECT_EQ(warnings(), qc::log::LineBudget::default_lines);

    // Moves the listener's clock on by one window, so the next warning may be written again and
    // brings the count of the suppressed ones with it.
    clock.advance(qc::log::LineBudget::default_window);
    churn(1);
    ASSERT_TRUE(run_until([&] { return !capture.find("quillomare_app::sessions", "session-port warnings left out").empty(); }));
    const auto counted = capture.find("quillomare_app::sessions", "session-port warnings left out");
    ASSERT_EQ(counted.size(), 1u);
    // Each of the 100 connections caused one warning, so what was left out is 100 less the lines
    // written. The connection made after the window is not part of that number.
    EXPECT_EQ(counted[0].message, fmt::format("{} session-port warnings left out — at most {} are written every {} s",
                                              100 - qc::log::LineBudget::default_lines,
                                              qc::log::LineBudget::default_lines,
                                              qc::log::LineBudget::default_window.count()));
}

// Twenty addresses that start a first message and never finish it hold no slot against an
// honest peer: until a connection's whole first message is in, the oldest such gives way.
TEST_F(ListenerLimits, AnHonestPeerGetsInPastHandshakesThatNeverFinishTheirFirstMessage) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> sent;
    } cases[] = {
        {"one byte", {net::transport::frame_version}},
        {"a header announcing 32 bytes", {net::transport::frame_version, 32, 0, 0, 0}},
        {"a header and part of the message", {net::transport::frame_version, 32, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clients.clear();
        listen_judging();
        int up = 0;
        for (int round = 0; round < 4; ++round) {
            alpha_events->events.clear();
            beta_events->events.clear();
            for (int i = 0; i < 20; ++i) {
                pretend = asio::ip::make_address(fmt::format("10.0.{}.{}", round + 1, i + 1));
                connect_one(c.sent);
            }
            pretend = asio::ip::make_address("10.0.0.200");
            spawn_session(io.get_executor(), alpha_uuid, listener_at, beta, beta_intro, qc::DialIntent::Manual,
                          beta_events);
            if (run_until([&] { return beta_events->first<net::SessionUp>() || beta_events->first<net::DialFailed>(); }) &&
                beta_events->first<net::SessionUp>())
                ++up;
        }
        EXPECT_EQ(up, 4);
        // The next case calls listen() again with the same signal, so this listener has to be
        // stopped first. The short run afterwards lets its loop wind down.
        stop_listener.emit(asio::cancellation_type::terminal);
        io.run_for(20ms);
    }
}

}  // namespace
}  // namespace quillomare::app::sessions::session_flow_test

namespace quillomare::app::sessions::session_flow_test {
namespace {

class VideoDial : public Misbehaving {
protected:
    void dial(const net::identity::Key& trusted, tcp::endpoint at) {
        asio::co_spawn(io, dial_video(at, alpha_uuid, trusted, beta, beta_intro, beta_events), asio::detached);
        // Waits for either outcome, so the caller decides which one it expects. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(run_until([&] {
            return beta_events->first<net::VideoConnected>() || beta_events->first<net::VideoDialFailed>();
        }));
    }
    std::string failure() {
        auto* f = beta_events->first<net::VideoDialFailed>();
        EXPECT_TRUE(f);
        // Also makes sure that a refused dial did not report a connection as well.
        EXPECT_FALSE(beta_events->first<net::VideoConnected>());
        return f ? f->error : "";
    }
};

TEST_F(VideoDial, ConnectsWithTheVideoRoleOnBothSides) {
    listen();
    dial(alpha->public_key, listener_at);
    auto* ours = beta_events->first<net::VideoConnected>();
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->peer, alpha_uuid);
    EXPECT_TRUE(ours->initiated_by_us);
    EXPECT_TRUE(ours->session->send_timing);
    ASSERT_TRUE(run_until([&] { return alpha_events->first<net::VideoConnected>() != nullptr; }));
    auto* theirs = alpha_events->first<net::VideoConnected>();
    EXPECT_EQ(theirs->peer, beta_uuid);
    EXPECT_FALSE(theirs->initiated_by_us);
    EXPECT_EQ(theirs->session->peer_static_key, beta->public_key);
    // A connection with the video role must not appear as a session: alpha reports only
    // VideoConnected for it.
    EXPECT_FALSE(alpha_events->first<net::SessionUp>());
}

TEST_F(VideoDial, TheSendBufferIsBounded) {
    // Two layers: the optional is empty until the coroutine has finished, and the expected inside
    // it then holds either the socket or the error.
    std::optional<std::expected<tcp::socket, net::NetError>> connected;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Nothing accepts on this port. The system completes the connection into the listen
            // queue, which is enough to read the socket's options.
            connected = co_await net::session::connect_socket(net::session::video_send_buffer_bytes, raw_at, 5s);
        },
        asio::detached);
    ASSERT_TRUE(run_until([&] { return connected.has_value(); }));
    ASSERT_TRUE(*connected) << connected->error().to_string();
    asio::socket_base::send_buffer_size size;
    (*connected)->get_option(size);
    EXPECT_GE(size.value(), 262144);  // Linux reports twice what was set
    asio::ip::tcp::no_delay no_delay;
    (*connected)->get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
    EXPECT_FALSE(logged("quillomare_net::session::sock_bounds", "could not bound the video send buffer"));
}

TEST_F(VideoDial, APeerThatAnswersWithTheControlRoleIsRefused) {
    on_accept([this](tcp::socket& s) -> asio::awaitable<void> {
        auto builder = net::noise::new_builder(alpha->private_key);
        auto transport = co_await net::handshake::run_responder(s, *builder);
        if (!transport) co_return;
        auto session = std::make_shared<net::session::Session>(net::session::start(std::move(s), std::move(*transport)));
        // The dialler speaks first, so its Hello has to be read before the Welcome is sent.
        auto hello = co_await intro_exchange(*session, IntroKind::Hello);
        EXPECT_TRUE(hello);
        net::LocalIntro local{"Alpha", alpha_uuid, {}};
        // Key, UUID and kind of packet are all right, and only the role differs from the video
        // role that was asked for. The refusal can therefore come from nothing but the role.
        qc::Packet welcome = intro_packet(local, IntroKind::Welcome, qc::StreamRole::Control, qc::DialIntent::Manual);
        co_await send_intro(*session, std::move(welcome));
        // Keep the session until the dialler has hung up.
        while (co_await session->inbound.receive()) {
        }
    });
    dial(alpha->public_key, raw_at);
    EXPECT_EQ(failure(), "noise error: peer did not accept the video role");
}

TEST_F(VideoDial, OnlyTheTrustedKeyGetsThePicture) {
    listen();
    dial(beta->public_key, listener_at);  // alpha answers with its own key, not the one trusted
    // The UUID dialled is alpha's and alpha does answer, so the UUID alone would match. The dial
    // fails because the key is compared with the trusted one as well.
    EXPECT_EQ(failure(), fmt::format("127.0.0.1:{} answered as a different device ({})", listener_at.port(),
                                     alpha_uuid.to_string()));
}

TEST_F(VideoDial, NothingListening) {
    raw.close();
    dial(alpha->public_key, raw_at);
    EXPECT_EQ(failure(), "Quillomare is not running on the other computer, or it was just restarted" + addr());
}

}  // namespace
}  // namespace quillomare::app::sessions::session_flow_test

namespace quillomare::app::sessions::session_flow_test {
namespace {

TEST_F(SessionFlow, AnAddressThatNeverAnswersTimesOutTheConnect) {
    // A listener that accepts nothing and whose queue is full: further connection attempts
    // get no answer at all, like a computer that is switched off (unless the system is set
    // to refuse them instead).
    if (std::ifstream f("/proc/sys/net/ipv4/tcp_abort_on_overflow"); f && f.get() == '1')
        GTEST_SKIP() << "this system refuses connections to a full listener";
    tcp::acceptor full(io);
    full.open(tcp::v4());
    full.bind(tcp::endpoint(loopback, 0));
    // The smallest queue there is. Linux still lets a connection or so into it, which is why
    // several connects follow to fill it up.
    full.listen(0);
    const tcp::endpoint at(loopback, full.local_endpoint().port());
    std::vector<std::unique_ptr<tcp::socket>> queued;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        s->open(tcp::v4());
        // A raw non-blocking connect: it is left in progress, never waited for.
        ::fcntl(s->native_handle(), F_SETFL, ::fcntl(s->native_handle(), F_GETFL) | O_NONBLOCK);
        const auto* addr = reinterpret_cast<const sockaddr*>(at.data());
        (void)::connect(s->native_handle(), addr, static_cast<socklen_t>(at.size()));
        // Keeps the sockets open to the end of the test. Closing them would give up the pending
        // attempts that are there to keep the queue full.
        queued.push_back(std::move(s));
    }
    DialTimings short_limits;
    // Only the connect limit is shortened. The dial does not get as far as the handshake, so the
    // other limits play no part.
    short_limits.dial.connect = 200ms;
    spawn_session(io.get_executor(), alpha_uuid, at, beta, beta_intro, qc::DialIntent::Manual, beta_events,
                  short_limits);
    ASSERT_TRUE(run_until([&] { return beta_events->first<net::DialFailed>() != nullptr; }));
    EXPECT_EQ(beta_events->first<net::DialFailed>()->error,
              fmt::format("the other computer did not answer in time — check that both are on the same network "
                          "(127.0.0.1:{})",
                          at.port()));
}

}  // namespace
}  // namespace quillomare::app::sessions::session_flow_test

#include "net/session.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <future>
#include <thread>

#include "coro.h"
#include "core/log.h"
#include "core/protocol/decode.h"
#include "core/protocol/encode.h"
#include "net/handshake.h"
#include "net/session/sock_bounds.h"
#include "net/transport.h"

namespace quillomare::net::session::session_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using core::Packet;
namespace pk = core::packet;
using namespace std::chrono_literals;

constexpr std::string_view target = "quillomare_net::session";

noise::Builder builder(std::uint8_t seed) {
    std::array<std::uint8_t, 32> key{};
    key.fill(seed);
    return *noise::new_builder(key);
}

struct Handshaken {
    asio::ip::tcp::socket socket;
    noise::NoiseTransport transport;
};

// A loopback connection after a real handshake: {dialling side, accepting side}.
std::pair<Handshaken, Handshaken> connect(asio::io_context& io) {
    auto [client, server] = test::tcp_pair(io);
    auto a = builder(11), b = builder(22);
    std::optional<std::expected<noise::NoiseTransport, NetError>> responder;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { responder = co_await handshake::run_responder(server, b); },
                   asio::detached);
    auto initiator = test::run(io, handshake::run_initiator(client, a));
    test::run_until(io, [&] { return responder.has_value(); });
    EXPECT_TRUE(initiator && *responder);
    return {Handshaken{std::move(client), std::move(*initiator)},
            Handshaken{std::move(server), std::move(**responder)}};
}

// The far end of a session, speaking raw frames so tests can send what a session would not.
struct RawPeer {
    asio::ip::tcp::socket socket;
    noise::NoiseTransport noise;

    asio::awaitable<bool> send_plain(Bytes plain) {
        Bytes sealed;
        if (!noise::encrypt(noise.state, plain, sealed)) co_return false;
        co_return (co_await transport::write_frame(socket, sealed)).has_value();
    }
    asio::awaitable<bool> send(Packet p) {
        Bytes encoded;
        if (!core::encode_packet(p, encoded)) co_return false;
        co_return co_await send_plain(std::move(encoded));
    }
    // The next packet, or none at the end of the stream.
    asio::awaitable<std::optional<Packet>> receive() {
        Bytes frame, plain;
        transport::StreamReader reader(socket);
        auto payload = co_await transport::read_frame(reader, frame, transport::max_session_len);
        if (!payload) co_return std::nullopt;
        if (!noise::decrypt(noise.state, *payload, plain)) co_return std::nullopt;
        auto p = core::decode_packet(plain);
        if (!p) co_return std::nullopt;
        co_return std::optional<Packet>(std::move(*p));
    }
};

// Collects every packet until the inbound queue closes.
asio::awaitable<std::vector<Packet>> drain(PacketReceiver& inbound) {
    std::vector<Packet> got;
    while (auto p = co_await inbound.receive()) got.push_back(std::move(*p));
    co_return got;
}

asio::awaitable<std::vector<Packet>> take(PacketReceiver& inbound, std::size_t n) {
    std::vector<Packet> got;
    while (got.size() < n) {
        auto p = co_await inbound.receive();
        if (!p) break;
        got.push_back(std::move(*p));
    }
    co_return got;
}

Packet ping(std::uint64_t seq) { return pk::Ping{.seq = seq, .sent_at_ms = 1000 + seq}; }

Packet chunk(std::uint32_t seq, std::size_t len = 100) {
    return pk::TransferChunk{.id = 7, .seq = seq, .data = Bytes(len, static_cast<std::uint8_t>(seq))};
}

struct Pair {
    asio::io_context io;
    Session dialled;
    Session accepted;
    Pair() {
        auto [a, b] = connect(io);
        dialled = start(std::move(a.socket), std::move(a.transport));
        accepted = start(std::move(b.socket), std::move(b.transport));
    }
};

struct Link {
    asio::io_context io;
    Session session;
    std::optional<RawPeer> peer;
    explicit Link(std::shared_ptr<VideoSendTiming> timing = nullptr) {
        auto [a, b] = connect(io);
        session = start(std::move(a.socket), std::move(a.transport), std::move(timing));
        peer.emplace(RawPeer{std::move(b.socket), std::move(b.transport)});
    }
};

TEST(Session, TwoSessionsExchangePacketsBothWays) {
    Pair p;
    EXPECT_EQ(p.dialled.handshake_hash, p.accepted.handshake_hash);
    EXPECT_EQ(p.dialled.peer_static_key, builder(22).public_key());
    EXPECT_EQ(p.accepted.peer_static_key, builder(11).public_key());
    ASSERT_TRUE(p.dialled.local_ip);
    EXPECT_EQ(*p.dialled.local_ip, asio::ip::make_address("127.0.0.1"));
    EXPECT_FALSE(p.dialled.send_timing);

    pk::Hello hello{.device_name = "desk", .os = "linux", .version = "0.1.0", .features = {"build:155"}};
    ASSERT_EQ(p.dialled.queue_a.try_send(Packet(hello)), queue::SendResult::Sent);
    ASSERT_EQ(p.dialled.queue_b.try_send(Packet(pk::DesktopChanged{.desktop = {1920, 1080}})),
              queue::SendResult::Sent);
    ASSERT_EQ(p.accepted.queue_a.try_send(ping(5)), queue::SendResult::Sent);
    ASSERT_EQ(p.accepted.queue_b.try_send(chunk(1, 60000)), queue::SendResult::Sent);
    auto exchange = [&]() -> asio::awaitable<std::pair<std::vector<Packet>, std::vector<Packet>>> {
        auto at_accepted = co_await take(p.accepted.inbound, 2);
        auto at_dialled = co_await take(p.dialled.inbound, 2);
        co_return std::pair{std::move(at_accepted), std::move(at_dialled)};
    };
    auto [at_accepted, at_dialled] = test::run(p.io, exchange());
    ASSERT_EQ(at_accepted.size(), 2u);
    EXPECT_EQ(at_accepted[0], Packet(hello));
    EXPECT_EQ(at_accepted[1], Packet(pk::DesktopChanged{.desktop = {1920, 1080}}));
    ASSERT_EQ(at_dialled.size(), 2u);
    EXPECT_EQ(at_dialled[0], ping(5));
    EXPECT_EQ(at_dialled[1], chunk(1, 60000));
}

// Both queues filled before the write pump first runs: everything of A goes out before
// anything of the full queue B.
TEST(Session, QueueAOvertakesAFullQueueB) {
    Pair p;
    std::uint32_t queued_b = 0;
    while (p.dialled.queue_b.try_send(chunk(queued_b)) == queue::SendResult::Sent) ++queued_b;
    EXPECT_EQ(queued_b, queue_b_capacity);
    for (std::uint64_t i = 0; i < queue_a_capacity; ++i)
        ASSERT_EQ(p.dialled.queue_a.try_send(ping(i)), queue::SendResult::Sent);
    EXPECT_EQ(p.dialled.queue_a.try_send(ping(999)), queue::SendResult::Full);

    auto got = test::run(p.io, take(p.accepted.inbound, queue_a_capacity + queue_b_capacity));
    ASSERT_EQ(got.size(), queue_a_capacity + queue_b_capacity);
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (i < queue_a_capacity) EXPECT_EQ(got[i], ping(i)) << i;
        else EXPECT_EQ(got[i], chunk(static_cast<std::uint32_t>(i - queue_a_capacity))) << i;
    }
}

// Queue A keeps its priority while the pump runs: a packet put into A while B is busy goes
// out before what is still waiting in B.
TEST(Session, APacketForAPassesWhatWaitsInB) {
    Pair p;
    for (std::uint32_t i = 0; i < 20; ++i) ASSERT_EQ(p.dialled.queue_b.try_send(chunk(i)), queue::SendResult::Sent);
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        auto first = co_await take(p.accepted.inbound, 1);  // the pump is serving B now
        p.dialled.queue_a.try_send(ping(1));
        auto rest = co_await take(p.accepted.inbound, 20);
        first.insert(first.end(), rest.begin(), rest.end());
        co_return first;
    };
    auto got = test::run(p.io, run());
    ASSERT_EQ(got.size(), 21u);
    auto at = std::find(got.begin(), got.end(), ping(1)) - got.begin();
    EXPECT_LT(at, 20) << "the ping waited for all of queue B";
    EXPECT_EQ(got.back(), chunk(19));
}

// Packets dropped for their size take no place in a batch's share of queue B, so the pump
// goes on to what follows them rather than waiting for the next ring.
TEST(Session, AfterARunOfOversizedPacketsInBTheNextStillGoes) {
    Link l;
    for (std::uint32_t i = 0; i < 16; ++i) l.session.queue_b.try_send(chunk(i, 65519));
    l.session.queue_b.try_send(ping(7));
    auto got = test::run(l.io, l.peer->receive());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ping(7));
}

TEST(Session, ClosingQueueBAloneLeavesTheSessionRunning) {
    Pair p;
    p.dialled.queue_b.reset();
    p.dialled.queue_a.try_send(ping(1));
    auto got = test::run(p.io, take(p.accepted.inbound, 1));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ping(1));
}

// Dropping the owner's senders ends the session with a goodbye, after what was queued in
// either queue (a `Bye` in particular).
TEST(Session, DroppingQueueASendsWhatIsQueuedThenGoodbyeThenEnds) {
    Link l;
    l.session.queue_a.try_send(ping(1));
    l.session.queue_b.try_send(Packet(pk::Bye{.reason = core::ByeReason::AutoConnectOff}));
    l.session.queue_a.reset();
    l.session.queue_b.reset();
    auto read_all = [&]() -> asio::awaitable<std::vector<Packet>> {
        std::vector<Packet> got;
        while (auto p = co_await l.peer->receive()) got.push_back(std::move(*p));
        co_return got;
    };
    auto got = test::run(l.io, read_all());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], ping(1));
    EXPECT_EQ(got[1], Packet(pk::Bye{.reason = core::ByeReason::AutoConnectOff}));
    EXPECT_EQ(got[2], Packet(pk::Goodbye{}));
}

TEST(Session, APacketTooBigForOneMessageIsDroppedAndTheNextStillGoes) {
    Link l;
    core::log::Capture capture;
    Bytes encoded;
    ASSERT_TRUE(core::encode_packet(chunk(1, 65519), encoded));
    const std::size_t too_big_len = encoded.size();
    ASSERT_GT(too_big_len, noise::max_plaintext_len);
    l.session.queue_a.try_send(chunk(1, 65519));
    l.session.queue_a.try_send(ping(2));
    auto got = test::run(l.io, l.peer->receive());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ping(2));
    auto warn = capture.find(target, "dropping packet bigger than the Noise message cap");
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0].level, core::log::Level::warn);
    EXPECT_EQ(warn[0].message, fmt::format("dropping packet bigger than the Noise message cap len={}", too_big_len));
}

TEST(Session, UndecodablePacketsAreSkippedUpTo32InARow) {
    Link l;
    core::log::Capture capture;
    const Bytes garbage{0xc1};  // a marker no writer uses
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        for (int i = 0; i < 32; ++i) co_await l.peer->send_plain(garbage);
        co_await l.peer->send(ping(1));
        // The count starts again after a good packet: 32 more are still survived...
        for (int i = 0; i < 32; ++i) co_await l.peer->send_plain(garbage);
        co_await l.peer->send(ping(2));
        // ...and 33 in a row end the session; what follows is never read.
        for (int i = 0; i < 33; ++i) co_await l.peer->send_plain(garbage);
        co_await l.peer->send(ping(3));
        co_return co_await drain(l.session.inbound);
    };
    auto got = test::run(l.io, run());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], ping(1));
    EXPECT_EQ(got[1], ping(2));
    auto skipped = capture.find(target, "packet not understood — skipped: ");
    EXPECT_EQ(skipped.size(), 3u);  // the first of each run only
    ASSERT_FALSE(skipped.empty());
    auto expected_text = core::decode_packet(garbage).error().to_string();
    EXPECT_EQ(skipped[0].message, "packet not understood — skipped: " + expected_text);
    auto killed = capture.find(target, "unreadable packets in a row, killing session");
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(killed[0].message, "33 unreadable packets in a row, killing session");
    EXPECT_TRUE(capture.contains(target, "session read pump ended"));
}

TEST(Session, AnAlteredCiphertextEndsTheSession) {
    Link l;
    core::log::Capture capture;
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        co_await l.peer->send(ping(1));
        Bytes encoded, sealed;
        core::encode_packet(ping(2), encoded);
        noise::encrypt(l.peer->noise.state, encoded, sealed);
        sealed.back() ^= 0x80;
        co_await transport::write_frame(l.peer->socket, sealed);
        co_await l.peer->send(ping(3));
        co_return co_await drain(l.session.inbound);
    };
    auto got = test::run(l.io, run());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], ping(1));
    EXPECT_TRUE(capture.contains(target, "decryption failed, killing session: noise error: decrypt error"));
}

TEST(Session, APeerThatClosesEndsTheInboundQueueAfterWhatWasRead) {
    Link l;
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        for (int i = 0; i < 3; ++i) co_await l.peer->send(ping(i));
        l.peer->socket.shutdown(asio::ip::tcp::socket::shutdown_send);
        co_return co_await drain(l.session.inbound);
    };
    auto got = test::run(l.io, run());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], ping(2));
}

TEST(Session, SessionFramesOverTheReadLimitEndTheSession) {
    Link l;
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        co_await transport::write_frame(l.peer->socket, Bytes(65536));
        co_return co_await drain(l.session.inbound);
    };
    EXPECT_TRUE(test::run(l.io, run()).empty());
}

// A peer that keeps its side open cannot keep a session alive that its owner dropped.
TEST(Session, DroppingTheSessionEndsBothPumpsEvenIfThePeerStaysOpen) {
    auto l = std::make_unique<Link>();
    core::log::Capture capture;
    std::vector<Packet> at_peer;
    asio::co_spawn(l->io, [&]() -> asio::awaitable<void> {
        while (auto p = co_await l->peer->receive()) at_peer.push_back(std::move(*p));
    }, asio::detached);
    l->session = Session{};
    l->io.restart();
    l->io.run_for(5s);  // returns as soon as nothing is left to do
    EXPECT_TRUE(capture.contains(target, "session write pump ended"));
    EXPECT_TRUE(capture.contains(target, "session read pump ended"));
    ASSERT_EQ(at_peer.size(), 1u);
    EXPECT_EQ(at_peer[0], Packet(pk::Goodbye{}));
}

// Sockets open in this process.
std::size_t open_sockets() {
    std::size_t n = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with("socket:")) ++n;
    }
    return n;
}

// A session whose peer reads slowly or not at all: both sides' socket buffers are small, so
// a few chunks fill the connection.
struct NarrowLink {
    Session session;
    RawPeer peer;
};

NarrowLink narrow_link(asio::io_context& io, int peer_receive_buffer = 4096) {
    auto [a, b] = connect(io);
    a.socket.set_option(asio::socket_base::send_buffer_size(4096));
    b.socket.set_option(asio::socket_base::receive_buffer_size(peer_receive_buffer));
    return {start(std::move(a.socket), std::move(a.transport), nullptr),
            RawPeer{std::move(b.socket), std::move(b.transport)}};
}

// Six peers that never read cannot keep their connections (and the pumps and buffers behind
// them) once the owner has dropped the sessions.
TEST(Session, PeersThatStopReadingLoseTheConnectionSoonAfterTheOwnerLetsGo) {
    asio::io_context io;
    const std::size_t sockets_before = open_sockets();
    std::vector<NarrowLink> links;
    for (int i = 0; i < 6; ++i) links.push_back(narrow_link(io));
    for (auto& l : links)
        while (l.session.queue_b.try_send(chunk(0, 30000)) == queue::SendResult::Sent) {
        }
    io.restart();
    io.run_for(100ms);  // every pump is now stuck on a full socket
    core::log::Capture capture;
    for (auto& l : links) l.session = Session{};
    io.restart();
    io.run_for(8s);  // returns as soon as nothing is left to do: a few seconds after the drop
    EXPECT_EQ(capture.find(target, "session write pump ended").size(), 6u);
    EXPECT_EQ(capture.find(target, "session read pump ended").size(), 6u);
    EXPECT_EQ(open_sockets(), sockets_before + links.size());  // only the peers' ends are left
    // The peer that finally reads finds the connection reset, not a stream that goes on.
    std::error_code ec;
    std::vector<std::uint8_t> sink(1 << 16);
    while (!ec) links[0].peer.socket.read_some(asio::buffer(sink), ec);
    EXPECT_EQ(ec, asio::error::connection_reset);
}

// A peer that reads late, but within the limit, still gets everything, the `Bye` and the
// goodbye.
TEST(Session, APeerThatReadsLateStillGetsTheByeAndTheGoodbye) {
    asio::io_context io;
    // A window big enough that the transfer is not paced by window updates, and still far
    // smaller than what is queued.
    auto l = narrow_link(io, 32 * 1024);
    const std::uint32_t chunks = 8;
    for (std::uint32_t i = 0; i < chunks; ++i) ASSERT_EQ(l.session.queue_b.try_send(chunk(i, 30000)), queue::SendResult::Sent);
    const Packet bye = pk::Bye{.reason = core::ByeReason::AutoConnectOff};
    ASSERT_EQ(l.session.queue_b.try_send(Packet(bye)), queue::SendResult::Sent);
    io.restart();
    io.run_for(100ms);
    l.session = Session{};
    io.restart();
    io.run_for(300ms);  // the peer still reads nothing
    auto read_all = [&]() -> asio::awaitable<std::vector<Packet>> {
        std::vector<Packet> got;
        while (auto p = co_await l.peer.receive()) got.push_back(std::move(*p));
        co_return got;
    };
    auto got = test::run(io, read_all());
    ASSERT_EQ(got.size(), chunks + 2);
    EXPECT_EQ(got[chunks - 1], chunk(chunks - 1, 30000));
    EXPECT_EQ(got[chunks], bye);
    EXPECT_EQ(got[chunks + 1], Packet(pk::Goodbye{}));
}

// A slow owner slows the reading: the read pump waits for room instead of dropping.
TEST(Session, AFullInboundQueueHoldsPacketsBackWithoutLosingAny) {
    Pair p;
    const std::size_t n = inbound_capacity + queue_a_capacity + 100;
    auto run = [&]() -> asio::awaitable<std::vector<Packet>> {
        for (std::size_t i = 0; i < n; ++i) co_await p.dialled.queue_a.send(ping(i));
        co_return co_await take(p.accepted.inbound, n);
    };
    auto got = test::run(p.io, run());
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], ping(i));
}

TEST(Session, PumpsOnTwoThreadsCarryTrafficBothWays) {
    Pair p;
    const std::size_t n = 2000;
    auto work = asio::make_work_guard(p.io);
    p.io.restart();
    std::thread t1([&] { p.io.run(); });
    std::thread t2([&] { p.io.run(); });
    // The coroutines hold the session by pointer: a reference parameter would not outlive
    // the call that spawned them.
    auto send_all = [&](Session* from) {
        return asio::co_spawn(p.io, [from, n]() -> asio::awaitable<bool> {
            for (std::size_t i = 0; i < n; ++i) {
                auto& q = i % 3 == 0 ? from->queue_b : from->queue_a;
                if (!co_await q.send(chunk(static_cast<std::uint32_t>(i), 300))) co_return false;
            }
            co_return true;
        }, asio::use_future);
    };
    auto count_all = [&](Session* to) {
        return asio::co_spawn(p.io, [to, n]() -> asio::awaitable<std::size_t> {
            std::size_t got = 0;
            while (got < n) {
                auto packet = co_await to->inbound.receive();
                if (!packet) break;
                ++got;
            }
            co_return got;
        }, asio::use_future);
    };
    auto s1 = send_all(&p.dialled), s2 = send_all(&p.accepted);
    auto c1 = count_all(&p.accepted), c2 = count_all(&p.dialled);
    EXPECT_TRUE(s1.get());
    EXPECT_TRUE(s2.get());
    EXPECT_EQ(c1.get(), n);
    EXPECT_EQ(c2.get(), n);
    p.dialled = Session{};
    p.accepted = Session{};
    work.reset();
    t1.join();
    t2.join();
}

// The runtime going away first (as at the end of the program) with sessions and owners
// still waiting must not touch what it has already torn down.
TEST(Session, TheRuntimeCanGoAwayUnderLiveSessions) {
    auto p = std::make_unique<Pair>();
    bool got_one = false;
    asio::co_spawn(p->io, [&]() -> asio::awaitable<void> {
        while (co_await p->accepted.inbound.receive()) got_one = true;
    }, asio::detached);
    p->dialled.queue_a.try_send(ping(1));
    test::run_until(p->io, [&] { return got_one; });
    // The owner waits on the inbound queue again; the sessions go, then the context, whose
    // teardown destroys the pumps' frames last.
    p.reset();
}

// A session started at a home of its own (the core's thread, while the handshake ran on the
// network's) is served there alone: with the context of the handshake stopped for good,
// packets still go both ways, and the pumps run on the home's thread.
TEST(Session, ASessionStartedAtItsHomeNeedsNothingOfTheHandshakesContext) {
    asio::io_context home;
    auto work = asio::make_work_guard(home);
    std::thread home_thread([&] { home.run(); });
    Session dialled, accepted;
    {
        asio::io_context handshakes;
        auto [a, b] = connect(handshakes);
        dialled = start(std::move(a.socket), std::move(a.transport), nullptr, home.get_executor());
        accepted = start(std::move(b.socket), std::move(b.transport), nullptr, home.get_executor());
    }  // the handshakes' context is gone
    auto exchange = [&]() -> asio::awaitable<std::pair<std::vector<Packet>, std::thread::id>> {
        for (std::uint64_t i = 1; i <= 3; ++i) co_await dialled.queue_a.send(ping(i));
        auto there = co_await take(accepted.inbound, 3);
        co_await accepted.queue_a.send(ping(9));
        auto back = co_await take(dialled.inbound, 1);
        for (auto& p : back) there.push_back(std::move(p));
        co_return std::pair{std::move(there), std::this_thread::get_id()};
    };
    auto got = asio::co_spawn(home, exchange(), asio::use_future);
    ASSERT_EQ(got.wait_for(10s), std::future_status::ready);
    auto [packets, ran_on] = got.get();
    ASSERT_EQ(packets.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto* p = std::get_if<pk::Ping>(&packets[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->seq, i < 3 ? i + 1 : 9);
    }
    EXPECT_EQ(ran_on, home_thread.get_id());
    dialled = {};
    accepted = {};
    work.reset();
    home.stop();
    home_thread.join();
}

TEST(VideoSendTimingRecord, WholeFramesAndQueueToWireTimesAreRecorded) {
    core::ManualClock clock;
    auto timing = std::make_shared<VideoSendTiming>(clock);
    Link l(timing);
    ASSERT_EQ(l.session.send_timing, timing);
    // Frame 40 was queued 5 ms ago (slot 40 % 32); frame 9 has no queue instant.
    timing->note_queued(40, clock.now() - 5ms);
    auto frame = [](std::uint64_t seq, std::uint16_t chunk, std::uint16_t chunks) {
        return Packet(pk::VideoFrame{.frame_seq = seq, .chunk = chunk, .chunks = chunks, .data = Bytes(10)});
    };
    l.session.queue_a.try_send(frame(40, 0, 2));
    l.session.queue_a.try_send(frame(40, 1, 2));
    l.session.queue_a.try_send(frame(9, 0, 1));
    auto run = [&]() -> asio::awaitable<int> {
        int n = 0;
        for (int i = 0; i < 3; ++i)
            if (co_await l.peer->receive()) ++n;
        co_return n;
    };
    ASSERT_EQ(test::run(l.io, run()), 3);
    std::lock_guard lock(timing->mutex);
    EXPECT_EQ(timing->write_us, (std::vector<std::uint32_t>{0, 0}));  // the clock stood still
    EXPECT_EQ(timing->queue_to_wire_us, (std::vector<std::uint32_t>{5000}));
    EXPECT_FALSE(timing->slots[40 % 32].queued_at);
    EXPECT_FALSE(timing->current.accumulated);
}

TEST(VideoSendTimingRecord, WindowsKeepOnlyTheNewestEntriesWhenNobodyTakesThem) {
    core::ManualClock clock;
    auto timing = std::make_shared<VideoSendTiming>(clock);
    Link l(timing);
    const std::size_t frames = VideoSendTiming::window_cap + 40;
    auto run = [&]() -> asio::awaitable<std::size_t> {
        std::size_t n = 0;
        for (std::uint64_t seq = 0; seq < frames; ++seq) {
            timing->note_queued(seq, clock.now() - std::chrono::microseconds(seq));
            // Named first: g++ 12 can destroy a temporary inside a co_await expression twice.
            Packet frame(pk::VideoFrame{.frame_seq = seq, .chunk = 0, .chunks = 1, .data = Bytes(10)});
            co_await l.session.queue_a.send(std::move(frame));
            if (co_await l.peer->receive()) ++n;
        }
        // The pump notes a write once it completes, which may come after the peer read it.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(timing->mutex);
                if (!timing->queue_to_wire_us.empty() && timing->queue_to_wire_us.back() == frames - 1) break;
            }
            asio::steady_timer pause(co_await asio::this_coro::executor, 5ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
        co_return n;
    };
    ASSERT_EQ(test::run(l.io, run()), frames);
    std::lock_guard lock(timing->mutex);
    EXPECT_EQ(timing->write_us.size(), VideoSendTiming::window_cap);
    ASSERT_EQ(timing->queue_to_wire_us.size(), VideoSendTiming::window_cap);
    // The oldest went: the last entry is the last frame's, the first the one cap frames before it.
    EXPECT_EQ(timing->queue_to_wire_us.back(), frames - 1);
    EXPECT_EQ(timing->queue_to_wire_us.front(), frames - VideoSendTiming::window_cap);
}

TEST(SockBounds, TheUnboundedBacklogIsNotedOncePerProcess) {
    core::log::Capture capture;
    std::atomic<bool> noted{false};  // a process of its own, as far as the note goes
    sock_bounds::note_unbounded_control(noted);
    sock_bounds::note_unbounded_control(noted);
    auto lines = capture.find("quillomare_net::session::sock_bounds",
                              "control connections keep an unbounded unsent backlog on this OS (ADR-270)");
    EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace quillomare::net::session::session_test

// UDP discovery between computers in separate network namespaces.
#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <random>
#include <thread>

#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>

#include "core/clock.h"
#include "core/log.h"
#include "net/discovery/discovery.h"
#include "net/discovery/lan_addresses.h"
#include "netns_support.h"

namespace quillomare::net::discovery::udp_netns_test {
namespace {

using namespace std::chrono_literals;
using testing::Computer;
using testing::TestNetwork;
using testing::next_event;

// Test identities share their first fifteen UUID bytes and differ in `last`, so announcements made
// with different `last` values never compare equal, and a received event can be matched to its
// sender by UUID alone.
Announcement announcement(std::uint8_t last, std::string name, std::uint16_t port) {
    Announcement a;
    a.uuid = core::Uuid{};
    a.uuid.bytes = {0x7e, 0x11, 0x3c, 0x02, 0x9a, 0x4b, 0x4d, 0x1e, 0x80, 0x00, 0, 0, 0, 0, 0, last};
    a.device_name = std::move(name);
    a.os = "linux";
    a.app_version = "0.1.0";
    a.session_port = port;
    return a;
}

// The next datagram on `s` within `limit`; `poke` runs every 100 ms while nothing came.
std::pair<std::vector<std::uint8_t>, asio::ip::udp::endpoint> receive_datagram(asio::ip::udp::socket& s,
                                                                               std::chrono::milliseconds limit,
                                                                               const std::function<void()>& poke) {
    // With the socket non-blocking, a receive that finds nothing after a wakeup returns an error
    // instead of hanging past the deadline.
    s.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::uint8_t> buf(2048);
    while (std::chrono::steady_clock::now() < deadline) {
        // The callback runs before the first wait as well, so a caller that sends its probe from
        // here needs no separate first send.
        poke();
        ::pollfd p{s.native_handle(), POLLIN, 0};
        // A timeout (0) and a poll error (-1) both lead back to the deadline check. The deadline
        // is tested only between waits, so the function can overrun `limit` by about 100 ms.
        if (::poll(&p, 1, 100) <= 0) continue;
        asio::ip::udp::endpoint sender;
        asio::error_code ec;
        const auto n = s.receive_from(asio::buffer(buf), sender, 0, ec);
        if (ec) continue;
        // The buffer shrinks only after a successful receive, so a failed attempt leaves the full
        // 2048 bytes for the next one.
        buf.resize(n);
        return {buf, sender};
    }
    // An empty vector means that time ran out. Callers test for that, and a zero-length datagram
    // would look the same to them.
    return {{}, {}};
}

// The UDP task of one computer.
struct UdpSide {
    std::shared_ptr<DiscoveryChannel> events;
    std::shared_ptr<ProbeChannel> probes;
    Task task;

    // The channels are created first because the spawned coroutine shares them with the test. The
    // inner lambda takes its own copies of the announcement, the channel pointers and the options,
    // since the task goes on running after this constructor has returned and the arguments may be
    // gone.
    UdpSide(Computer& c, const Announcement& own, UdpOptions options = {}) {
        events = std::make_shared<DiscoveryChannel>(c.io.get_executor(), discovery_queue_capacity);
        probes = std::make_shared<ProbeChannel>(c.io.get_executor(), unbounded);
        task = c.call([&] {
            return Task::spawn(c.io.get_executor(), [own, ev = events, pr = probes, o = std::move(options)]() mutable {
                return run_udp(own, channel_sink(ev), pr, std::move(o));
            });
        });
    }
};

// Gives each test a fresh network with two namespaces, numbered from 1. A test puts a Computer
// into each one and gets its address from TestNetwork::address with the same number.
class UdpNetns : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body is not run, so no test sees the
        // null `net_` that a skip leaves behind.
        if (auto why = testing::namespaces_unavailable()) GTEST_SKIP() << "network namespaces unavailable: " << *why;
        net_ = std::make_unique<TestNetwork>(testing::group_name("qmu"), 2);
        ASSERT_TRUE(net_->ok()) << net_->error();
    }
    std::unique_ptr<TestNetwork> net_;
};

// Both tasks start with the same options and each must learn of the other in two ways: from its
// broadcast, and from the unicast reply to its own broadcast.
TEST_F(UdpNetns, EachSideHearsTheOthersBroadcastAndReply) {
    Computer a(net_->ns(1)), b(net_->ns(2));
    ASSERT_TRUE(a.in_namespace() && b.in_namespace());
    const auto own_a = announcement(1, "Desk PC", 41420);
    const auto own_b = announcement(2, "Laptop\u200F", 41421);
    // Frequent ticks, so that the side that started first is heard without waiting 3 s.
    UdpOptions fast;
    fast.tick = 100ms;
    UdpSide side_a(a, own_a, fast), side_b(b, own_b, fast);

    // Gathers one event for each way of hearing the other side. The map is keyed by `via` and
    // emplace keeps the first entry, so the repeated broadcasts of a 100 ms tick are drained and
    // dropped. The loop ends with two entries, or when 8 s pass without an event; the count checks
    // below then show which one is missing.
    auto collect = [](UdpSide& side, const Announcement& other) {
        std::map<DiscoveryVia, DiscoveryEvent> seen;
        while (seen.size() < 2) {
            auto e = next_event(*side.events, 8s);
            if (!e) break;
            EXPECT_EQ(e->uuid, other.uuid) << "only the other computer is reported, never the own echo";
            seen.emplace(e->via, *e);
        }
        return seen;
    };
    auto heard_by_a = collect(side_a, own_b);
    auto heard_by_b = collect(side_b, own_a);
    ASSERT_EQ(heard_by_a.count(DiscoveryVia::Broadcast), 1u);
    ASSERT_EQ(heard_by_a.count(DiscoveryVia::Unicast), 1u) << "the reply to A's broadcast";
    ASSERT_EQ(heard_by_b.count(DiscoveryVia::Broadcast), 1u);
    ASSERT_EQ(heard_by_b.count(DiscoveryVia::Unicast), 1u);
    // The name was announced with a trailing U+200F mark and is reported without it. The address
    // is that of B's namespace, which the announcement itself does not carry, while port 41421 is
    // the announced session port.
    EXPECT_EQ(heard_by_a[DiscoveryVia::Broadcast],
              (DiscoveryEvent{"Laptop", "linux", "0.1.0", own_b.uuid, 41421,
                              asio::ip::make_address(TestNetwork::address(2)), DiscoveryVia::Broadcast}));
    EXPECT_EQ(heard_by_b[DiscoveryVia::Unicast],
              (DiscoveryEvent{"Desk PC", "linux", "0.1.0", own_a.uuid, 41420,
                              asio::ip::make_address(TestNetwork::address(1)), DiscoveryVia::Unicast}));
}

// The first half sends a hand-made probe to B and checks the reply and the report. The second half
// starts a task for A and watches what its probe queue puts on the wire.
TEST_F(UdpNetns, AProbeIsAnsweredAndReportedAndOwnProbesGoOut) {
    Computer a(net_->ns(1)), b(net_->ns(2));
    const auto own_b = announcement(2, "Laptop", 41421);
    UdpSide side_b(b, own_b);

    // A raw socket in A's namespace, away from the discovery port, plays the prober.
    const auto prober_uuid = announcement(9, "Prober", 41429);
    auto probe = *encode_unicast(kind_probe, prober_uuid);
    // The socket is opened inside a.call so that it belongs to A's namespace; opened from the
    // test's own thread it would not be on this network.
    auto [reply, from] = a.call([&] {
        asio::ip::udp::socket s(a.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        const asio::ip::udp::endpoint to(asio::ip::make_address(TestNetwork::address(2)), discovery_port);
        // B's socket may not be bound yet: probe again until it answers.
        return receive_datagram(s, 5s, [&] { s.send_to(asio::buffer(probe), to); });
    });
    ASSERT_FALSE(reply.empty()) << "no reply to the probe";
    EXPECT_EQ(from.address(), asio::ip::make_address(TestNetwork::address(2)));
    // Decoding takes two steps: strip_magic must recognise the unicast prefix and hand back the
    // rest, and decode_unicast then reads the kind and the announcement from that rest.
    auto body = strip_magic(reply, unicast_magic);
    ASSERT_TRUE(body);
    auto decoded = decode_unicast(*body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (UnicastDatagram{kind_reply, own_b}));

    // B reports the prober; events of B's own broadcasts never appear.
    std::optional<DiscoveryEvent> probed;
    // The probe may have been sent several times, so the first event from the prober ends the
    // loop. If 5 s pass without an event the loop ends too, and the check on `probed` fails.
    while (auto e = next_event(*side_b.events, 5s)) {
        ASSERT_NE(e->uuid, own_b.uuid);
        if (e->uuid == prober_uuid.uuid) {
            probed = e;
            break;
        }
    }
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->via, DiscoveryVia::Unicast);
    // This is the port from the prober's announcement. The socket that sent the probe was bound to
    // port 0 and so has some other number chosen by the system.
    EXPECT_EQ(probed->session_port, 41429);

    // A's own probe queue: an IPv4 address gets the probe datagram; an IPv6 one a log line.
    core::log::Capture capture;
    // B's discovery task still holds the usual port, so a separate one lets the plain listener
    // receive A's datagrams with no task answering them.
    const std::uint16_t port = 41517;  // A's task and B's listener on a port of their own
    auto listener = std::make_shared<asio::ip::udp::socket>(
        b.call([&] { return asio::ip::udp::socket(b.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), port)); }));
    const auto own_a = announcement(1, "Desk PC", 41420);
    UdpOptions options;
    options.port = port;
    options.tick = 1h;  // one broadcast at the start, then quiet
    UdpSide side_a(a, own_a, options);
    // The IPv6 address is queued ahead of the IPv4 one. Once the IPv4 probe has arrived, the log
    // line for the earlier entry should have been written, so the check below needs no wait of its
    // own.
    side_a.probes->try_send(asio::error_code{}, asio::ip::make_address("fe80::1"));
    side_a.probes->try_send(asio::error_code{}, asio::ip::make_address(TestNetwork::address(2)));
    auto got = b.call([&] {
        for (;;) {
            auto [d, sender] = receive_datagram(*listener, 5s, [] {});
            // The fourth byte tells the unicast format, '2', from the broadcast one. The size test
            // comes first so that the index is in range. An empty result means a timeout and is
            // returned as well, so the comparison below fails instead of the loop running on.
            if (d.empty() || (d.size() > 5 && d[3] == '2')) return d;  // skip A's broadcast
        }
    });
    EXPECT_EQ(got, *encode_unicast(kind_probe, own_a));
    EXPECT_TRUE(capture.contains("quillomare_net::discovery", "probe skipped — discovery is IPv4-only ip=fe80::1"));
    b.call([&] { listener->close(); });
}

TEST_F(UdpNetns, OutboundAddressIsTheSegmentsOwn) {
    Computer a(net_->ns(1));
    // The call has to run in A's namespace, because the outbound address depends on the interfaces
    // and routes seen there.
    auto ip = a.call([] { return outbound_ip(); });
    ASSERT_TRUE(ip);
    EXPECT_EQ(*ip, asio::ip::make_address(TestNetwork::address(1)));
}

TEST_F(UdpNetns, ABindFailureIsLoggedAndRetried) {
    Computer a(net_->ns(1));
    core::log::Capture capture;
    // Another program holds the port without address reuse.
    auto holder = a.call([&] {
        // The port is taken in the same namespace as the task under test; a holder in another
        // namespace would not collide with it.
        return asio::ip::udp::socket(a.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 41518));
    });
    UdpOptions options;
    options.port = 41518;
    // A short retry lets two failures fall well inside the 2 s that the loop below is ready to
    // wait (200 rounds of 10 ms).
    options.retry = 50ms;
    UdpSide side(a, announcement(1, "Desk PC", 41420), options);
    // Two log lines are awaited because one would show just the failure, while the second shows
    // that the task tried again.
    for (int i = 0; i < 200 && capture.find("quillomare_net::discovery", "udp discovery error, retrying in 5s: io error:").size() < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(capture.find("quillomare_net::discovery", "udp discovery error, retrying in 5s: io error:").size(), 2u);
    a.call([&] { holder.close(); });
}


// Sends B a series of datagrams that must not be answered, then one probe that must be. The reply
// limiter serves as the detector: its clock stands still, so an answer to an earlier datagram
// would use up the address's allowance and leave the last probe without a reply.
TEST_F(UdpNetns, WhatIsAnsweredAndWhatIsReported) {
    Computer a(net_->ns(1)), b(net_->ns(2));
    const auto own_b = announcement(2, "Laptop", 41421);
    core::ManualClock clock;  // the reply limiter's time
    UdpOptions quiet;
    quiet.tick = 1h;
    // The options hold a pointer to the clock, which is why it is declared ahead of `side_b` and
    // destroyed after it.
    quiet.clock = &clock;
    UdpSide side_b(b, own_b, quiet);
    const auto warm_up = announcement(50, "Warm-up", 4);

    auto reply_sender = announcement(20, "Replier", 1);
    reply_sender.app_version = "9.9\x1b[31m\u202E";  // reaches the device rows: cleaned
    const auto odd_kind = announcement(30, "Odd", 2);
    const auto prober = announcement(40, "Prober", 3);
    auto unicast = [](std::uint8_t kind, const Announcement& a) { return *encode_unicast(kind, a); };
    auto odd = unicast(kind_probe, odd_kind);
    // Byte 5 is the kind: it follows the four magic bytes and one more byte. The rest stays a
    // valid probe, so the kind is the one thing that can get it ignored.
    odd[5] = 0x03;  // kind 3
    auto [answer, from] = a.call([&] {
        // Both sockets have A's address but different ports. The limiter counts by address, so
        // they share one allowance, while a reply to anything sent from `x` would go back to `x`
        // and could not be mistaken for the answer awaited on `y`.
        asio::ip::udp::socket x(a.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        asio::ip::udp::socket y(a.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        const asio::ip::udp::endpoint to(asio::ip::make_address(TestNetwork::address(2)), discovery_port);
        // B may still be binding: wait until a warm-up probe is answered, then move the
        // limiter's clock past that address's one-second window.
        receive_datagram(y, 5s, [&] { y.send_to(asio::buffer(unicast(kind_probe, warm_up)), to); });
        clock.advance(2s);
        for (const auto& junk : std::vector<std::vector<std::uint8_t>>{
                 {'Q', 'L', 'M'},                                     // too short
                 {'Q', 'L', 'M', '3', 0x90},                          // other magic
                 {'Q', 'L', 'M', '1', 0x94, 0x00},                    // undecodable
                 *encode_broadcast(own_b),                            // B's own record
                 unicast(kind_reply, reply_sender),                   // a reply: reported, never answered
                 odd})                                                // kind 3: ignored
            x.send_to(asio::buffer(junk), to);
        // Had anything above been answered, the limiter would refuse this probe from the same address.
        return receive_datagram(y, 5s, [&, sent = false]() mutable {
            // The probe goes out once, although the callback runs before every wait. With the
            // clock stopped, a repeat could not turn a refusal into an answer.
            if (!sent) y.send_to(asio::buffer(unicast(kind_probe, prober)), to);
            sent = true;
        });
    });
    ASSERT_FALSE(answer.empty()) << "the probe was not answered: something before it was";
    EXPECT_EQ(answer, unicast(kind_reply, own_b));

    std::vector<core::Uuid> reported;
    // The prober was sent last, so its event marks the end of the series. The exact list checked
    // afterwards then proves that the junk, B's own record and the odd kind produced no event.
    while (reported.empty() || reported.back() != prober.uuid) {
        auto e = next_event(*side_b.events, 5s);
        ASSERT_TRUE(e);
        // The warm-up probe was repeated until B answered, so the number of its events varies and
        // they are left out of the list.
        if (e->uuid == warm_up.uuid) continue;  // sent until answered
        reported.push_back(e->uuid);
        if (e->uuid == reply_sender.uuid) {
            EXPECT_EQ(e->via, DiscoveryVia::Unicast);
            // The escape character and U+202E each become a space, the last one included, while
            // the printable "[31m" stays as ordinary text.
            EXPECT_EQ(e->version, "9.9 [31m ");
        }
    }
    EXPECT_EQ(reported, (std::vector<core::Uuid>{reply_sender.uuid, prober.uuid}));
}

}  // namespace
}  // namespace quillomare::net::discovery::udp_netns_test

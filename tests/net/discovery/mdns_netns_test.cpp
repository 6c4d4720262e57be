// mDNS between computers in separate network namespaces, and against avahi as an
// independent implementation.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_future.hpp>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "core/log.h"
#include "net/discovery/discovery.h"
#include "net/discovery/mdns/responder.h"
#include "netns_support.h"

namespace quillomare::net::discovery::mdns_netns_test {
namespace {

using namespace std::chrono_literals;
using testing::Computer;
using testing::TestNetwork;
using testing::next_event;

// `last` becomes the final byte of the UUID in two hex digits, so 1 ends in 01 and 11 in 0b.
// Announcements with different numbers are different computers to discovery, whatever their names.
Announcement announcement(std::uint8_t last, std::string name, std::uint16_t port) {
    Announcement a;
    a.uuid = *core::parse_uuid(fmt::format("5c1f0b2a-7d4e-4f60-8a9b-0000000000{:02x}", last));
    a.device_name = std::move(name);
    a.os = "linux";
    a.app_version = "0.1.0";
    a.session_port = port;
    return a;
}

// mDNS alone on one computer: responder, registration, browse and the browse task.
struct MdnsSide {
    // Members go in reverse order of declaration: first the browse task's handle, then this
    // reference to the event queue, and the responder last.
    std::unique_ptr<mdns::Responder> responder;
    std::shared_ptr<DiscoveryChannel> events;
    Task browse;

    // The work is handed to the computer's own context, because a socket belongs to the network
    // namespace of the thread that opens it. A step that fails returns its reason as text, and the
    // half-built side is dropped.
    static std::expected<MdnsSide, std::string> start(Computer& c, const Announcement& own) {
        return c.call([&]() -> std::expected<MdnsSide, std::string> {
            MdnsSide s;
            auto r = mdns::Responder::start();
            if (!r) return std::unexpected(r.error());
            s.responder = std::move(*r);
            if (auto reg = s.responder->register_service(service_record(own)); !reg) return std::unexpected(reg.error());
            auto b = s.responder->browse(service_type, c.io.get_executor());
            if (!b) return std::unexpected(b.error());
            s.events = std::make_shared<DiscoveryChannel>(c.io.get_executor(), discovery_queue_capacity);
            // The task outlives this function, so it holds copies: the browse channel, the own
            // UUID, which lets it leave out the service registered above, and a shared reference
            // that keeps the event queue alive.
            s.browse = Task::spawn(c.io.get_executor(), [ch = *b, uuid = own.uuid, ev = s.events] {
                return browse_mdns(ch, uuid, channel_sink(ev));
            });
            return s;
        });
    }
};

class MdnsNetns : public ::testing::Test {
protected:
    void SetUp() override {
        // Where namespaces cannot be made the tests are skipped with the reason, not failed.
        if (auto why = testing::namespaces_unavailable()) GTEST_SKIP() << "network namespaces unavailable: " << *why;
    }
};

// The sides start one after the other, so both orders are covered: A hears of a service registered
// after its own start, B of one that was already there.
TEST_F(MdnsNetns, EachSideFindsTheOtherWithPortAndTxt) {
    TestNetwork net(testing::group_name("qmm"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), b(net.ns(2));
    ASSERT_TRUE(a.in_namespace() && b.in_namespace());
    const auto own_a = announcement(1, "Desk\u202E PC", 41420);
    const auto own_b = announcement(2, "Laptop", 41423);
    auto side_a = MdnsSide::start(a, own_a);
    ASSERT_TRUE(side_a) << side_a.error();
    auto side_b = MdnsSide::start(b, own_b);
    ASSERT_TRUE(side_b) << side_b.error();

    auto heard_by_a = next_event(*side_a->events, 10s);
    auto heard_by_b = next_event(*side_b->events, 10s);
    ASSERT_TRUE(heard_by_a);
    ASSERT_TRUE(heard_by_b);
    // 41423 is not the first port of the range, so the event shows that the port was taken from
    // the record.
    EXPECT_EQ(*heard_by_a, (DiscoveryEvent{"Laptop", "linux", "0.1.0", own_b.uuid, 41423,
                                           asio::ip::make_address(TestNetwork::address(2)), DiscoveryVia::Mdns}));
    // The name is cleaned before it leaves discovery (the bidi override is gone).
    EXPECT_EQ(*heard_by_b, (DiscoveryEvent{"Desk PC", "linux", "0.1.0", own_a.uuid, 41420,
                                           asio::ip::make_address(TestNetwork::address(1)), DiscoveryVia::Mdns}));
}



// One computer sends 10000 invented devices by broadcast and by mDNS to a computer that runs both
// kinds of discovery. What counts is the size of the tables afterwards, not how much of the flood
// arrived.
TEST_F(MdnsNetns, AFloodOfRandomRecordsKeepsEveryTableBounded) {
    TestNetwork net(testing::group_name("qmf"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), flooder(net.ns(2));
    const auto own = announcement(1, "Desk PC", 41420);
    auto side = MdnsSide::start(a, own);
    ASSERT_TRUE(side) << side.error();

    // The observer alone touches this maximum and runs with the UDP task. The test reads the
    // atomic copy.
    std::size_t largest_limiter = 0;
    std::atomic<std::size_t> limiter_seen{0};
    UdpOptions options;
    // With a tick of an hour the periodic work stays out of the test.
    options.tick = 1h;
    options.observe_limiter = [&](const ReplyLimiter& l) {
        largest_limiter = std::max(largest_limiter, l.table_size());
        limiter_seen = largest_limiter;
    };
    auto udp_events = std::make_shared<DiscoveryChannel>(a.io.get_executor(), discovery_queue_capacity);
    auto probes = std::make_shared<ProbeChannel>(a.io.get_executor(), unbounded);
    // The task refers to the queues and options of this function, so the abort at the end has to
    // run before they go out of scope. An ASSERT in between would return early, skip that abort
    // and leave the drain thread unjoined; the checks below are EXPECTs.
    Task udp = a.call([&] {
        return Task::spawn(a.io.get_executor(), [&, own] { return run_udp(own, channel_sink(udp_events), probes, options); });
    });
    // Drain both queues as the core would.
    std::atomic<std::size_t> udp_heard{0}, mdns_heard{0};
    std::atomic<bool> draining{true};
    std::thread drain([&] {
        while (draining) {
            bool any = false;
            while (udp_events->try_receive([&](asio::error_code, DiscoveryEvent) { ++udp_heard; })) any = true;
            while (side->events->try_receive([&](asio::error_code, DiscoveryEvent) { ++mdns_heard; })) any = true;
            // Sleeps only when both queues were empty, so a burst is drained without pauses.
            if (!any) std::this_thread::sleep_for(1ms);
        }
    });

    // Each round sends one broadcast and one complete mDNS response with PTR, SRV, TXT and A. A
    // listener can resolve the instance from that one packet, so each round asks for a new place
    // in the instance and host tables.
    flooder.call([&] {
        std::mt19937_64 rng(20240517);
        asio::ip::udp::socket s(flooder.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        const asio::ip::udp::endpoint udp_to(asio::ip::make_address(TestNetwork::address(1)), discovery_port);
        const asio::ip::udp::endpoint mdns_to(asio::ip::make_address("224.0.0.251"), 5353);
        asio::ip::udp::socket m(flooder.io, asio::ip::udp::v4());
        m.set_option(asio::socket_base::reuse_address(true));
        m.bind({asio::ip::address_v4::any(), 5353});  // responses come from the mDNS port
        for (int i = 0; i < 10000; ++i) {
            Announcement other = own;
            // All 16 bytes are random, so each round is a new device with its own instance and
            // host name, while the source address stays the same.
            for (auto& b : other.uuid.bytes) b = static_cast<std::uint8_t>(rng());
            other.device_name = "flood";
            s.send_to(asio::buffer(*encode_broadcast(other)), udp_to);

            const std::string id = other.uuid.to_string();
            mdns::Message r;
            r.flags = mdns::Message::response_flags;
            const auto type = mdns::name_from_text(service_type);
            auto inst = mdns::name_from_text(id + "." + std::string(service_type));
            auto host = mdns::name_from_text(id + ".local.");
            r.answers.push_back({type, mdns::rr::PTR, mdns::rr::IN, false, 4500, mdns::PtrRecord{inst}});
            r.answers.push_back({inst, mdns::rr::SRV, mdns::rr::IN, true, 120, mdns::SrvRecord{0, 0, 41420, host}});
            r.answers.push_back({inst, mdns::rr::TXT, mdns::rr::IN, true, 4500, mdns::make_txt({{"uuid", id}})});
            r.answers.push_back({host, mdns::rr::A, mdns::rr::IN, true, 120,
                                 mdns::ARecord{asio::ip::address_v4(static_cast<std::uint32_t>(rng()))}});
            m.send_to(asio::buffer(*mdns::encode(r)), mdns_to);
            if (i % 50 == 49) std::this_thread::sleep_for(1ms);  // let the receivers keep up a little
        }
        return 0;
    });
    // Wait until the receivers have seen a good part of the flood (no fixed sleep).
    for (int i = 0; i < 500 && (udp_heard < 1000 || side->responder->stats().packets < 1000); ++i)
        std::this_thread::sleep_for(10ms);
    // After the join the two event counters no longer change. The thread has to be joined before
    // it is destroyed, or the program would end.
    draining = false;
    drain.join();

    const auto stats = side->responder->stats();
    // Enough of the flood arrived to have overrun every table many times over (the kernel
    // may drop some of it on a busy machine).
    EXPECT_GE(udp_heard.load(), 600u);
    EXPECT_GE(stats.packets, 600u);
    EXPECT_GE(mdns_heard.load(), 50u);
    // One source address: the reply table holds one entry however many UUIDs it sends.
    EXPECT_LE(limiter_seen.load(), 1u);
    // What mDNS keeps of what it hears is capped.
    const mdns::ResponderOptions defaults;
    // The side was started without options, so the defaults are the limits in force. One limit
    // covers both tables.
    EXPECT_LE(stats.instances, defaults.instance_limit);
    EXPECT_LE(stats.hosts, defaults.instance_limit);
    // The abort runs in A's context, where the task runs, and not beside it from the test thread.
    a.call([&] { udp.abort(); return 0; });
}


// A socket on the mDNS port of `c`'s namespace that hears the group: it sends crafted
// responses and hears the queries they cause.
struct GroupEar {
    asio::ip::udp::socket socket;

    // Address reuse has to be set before the bind, where it is checked. The group is joined on the
    // interface with the given address, so that the test segment is used and not whatever the
    // routing would pick.
    explicit GroupEar(Computer& c, int address) : socket(c.io, asio::ip::udp::v4()) {
        socket.set_option(asio::socket_base::reuse_address(true));
        socket.bind({asio::ip::address_v4::any(), 5353});
        socket.set_option(asio::ip::multicast::join_group(asio::ip::make_address_v4("224.0.0.251"),
                                                          asio::ip::make_address_v4(TestNetwork::address(address))));
    }
    void send(const mdns::Message& m) {
        // The socket is bound to port 5353, so what it sends also comes from that port, as mDNS
        // expects of a response. The message must be one that encode accepts.
        socket.send_to(asio::buffer(*mdns::encode(m)), {asio::ip::make_address("224.0.0.251"), 5353});
    }
    // The resolving queries (SRV, TXT or A questions) heard within `window`.
    std::vector<mdns::Message> resolving_queries(std::chrono::milliseconds window) {
        std::vector<mdns::Message> out;
        std::vector<std::uint8_t> buf(9000);
        // The end is fixed once, so a steady stream of packets cannot stretch the window.
        const auto end = std::chrono::steady_clock::now() + window;
        for (;;) {
            // Rounded down to whole milliseconds: less than one left counts as none and ends the
            // loop.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            ::pollfd p{socket.native_handle(), POLLIN, 0};
            // A timeout or an interrupted wait goes round again, and the check above decides
            // whether time is left.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            asio::error_code ec;
            const auto n = socket.receive(asio::buffer(buf), 0, ec);
            if (ec) continue;
            auto m = mdns::decode(std::span<const std::uint8_t>(buf.data(), n));
            // The group also carries responses, including those this socket sent itself, since
            // multicast is looped back by default.
            if (!m || m->is_response()) continue;
            // PTR questions are the browsing itself and do not count; SRV, TXT and A are what is
            // asked to resolve an instance already named.
            const bool resolving = std::any_of(m->questions.begin(), m->questions.end(), [](const mdns::Question& q) {
                return q.type == mdns::rr::SRV || q.type == mdns::rr::TXT || q.type == mdns::rr::A;
            });
            if (resolving) out.push_back(std::move(*m));
        }
        return out;
    }
};

// The cache-flush bit is off because many computers answer under the same service name; with it
// on, one answer would push out the others. "n7" points to "n7._quillomare._tcp.local.".
mdns::Record ptr_to(const std::string& instance) {
    return {mdns::name_from_text(service_type), mdns::rr::PTR, mdns::rr::IN, false, 4500,
            mdns::PtrRecord{mdns::name_from_text(instance + "." + std::string(service_type))}};
}

// One response naming 360 instances leads to a few batched queries within the budget, not
// one query per instance.
TEST_F(MdnsNetns, OneResponseNamingManyInstancesCostsAFewBatchedQueries) {
    TestNetwork net(testing::group_name("qmr"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), crafter(net.ns(2));
    auto side = MdnsSide::start(a, announcement(1, "Desk PC", 41420));
    ASSERT_TRUE(side) << side.error();
    // The socket is opened inside the call and stays in the crafter's namespace, even when the
    // test thread uses it later.
    auto ear = crafter.call([&] { return std::make_unique<GroupEar>(crafter, 2); });
    mdns::Message r;
    r.flags = mdns::Message::response_flags;
    for (int i = 0; i < 360; ++i) r.answers.push_back(ptr_to("n" + std::to_string(i)));
    // Compression makes this fit: about 19 bytes an answer, 2 for the owner, 10 of fixed fields
    // and 7 for the target, so 360 take roughly 7 KB.
    ASSERT_LE(mdns::encode(r)->size(), 9000u);
    ear->send(r);
    const auto queries = ear->resolving_queries(1500ms);
    std::size_t questions = 0;
    for (const auto& q : queries) questions += q.questions.size();
    // A burst of 4 messages, then 2 a second.
    EXPECT_GE(queries.size(), 1u);
    // In the window of 1.5 seconds that allows 4 + 2 x 1.5 = 7 messages.
    EXPECT_LE(queries.size(), 7u);
    // With one question in each message, 7 messages would carry 7 questions; 80 can only be
    // reached by batching.
    EXPECT_GE(questions, 4 * 20u) << "the questions are batched";
}

// Answers that come in the packet right behind the pointer to an instance leave nothing to
// ask about it.
TEST_F(MdnsNetns, AnswersRightBehindAPointerSuppressTheQuery) {
    TestNetwork net(testing::group_name("qmp"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), b(net.ns(2));
    auto side = MdnsSide::start(a, announcement(1, "Desk PC", 41420));
    ASSERT_TRUE(side) << side.error();
    const auto other = announcement(2, "Laptop", 41421);
    const std::string id = other.uuid.to_string();
    const auto inst = mdns::name_from_text(id + "." + std::string(service_type));
    const auto host = mdns::name_from_text(id + ".local.");
    auto ear = b.call([&] { return std::make_unique<GroupEar>(b, 2); });
    mdns::Message pointer, rest;
    pointer.flags = rest.flags = mdns::Message::response_flags;
    pointer.answers.push_back(ptr_to(id));
    rest.answers.push_back({inst, mdns::rr::SRV, mdns::rr::IN, true, 120, mdns::SrvRecord{0, 0, 41421, host}});
    rest.answers.push_back({inst, mdns::rr::TXT, mdns::rr::IN, true, 4500, mdns::make_txt({{"uuid", id}, {"ver", "0.1.0"}})});
    rest.answers.push_back({host, mdns::rr::A, mdns::rr::IN, true, 120,
                            mdns::ARecord{asio::ip::make_address_v4(TestNetwork::address(2))}});
    // The pointer goes out alone, so for a moment the instance is known with nothing to resolve
    // it. The responder has to wait a little before it asks, or a query would slip out ahead of
    // the second packet.
    ear->send(pointer);
    ear->send(rest);
    auto heard = next_event(*side->events, 5s);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->uuid, other.uuid);
    // The ear's socket has been queueing packets since it was opened, so a query sent before the
    // event arrived is found here too.
    EXPECT_TRUE(ear->resolving_queries(500ms).empty());
}

TEST_F(MdnsNetns, StartFindsByBothMeansAndStopSaysGoodbye) {
    TestNetwork net(testing::group_name("qms"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), b(net.ns(2));
    const auto own_a = announcement(1, "Desk PC", 41420);
    const auto own_b = announcement(2, "Laptop", 41421);
    auto events_a = std::make_shared<DiscoveryChannel>(a.io.get_executor(), discovery_queue_capacity);
    auto events_b = std::make_shared<DiscoveryChannel>(b.io.get_executor(), discovery_queue_capacity);
    StartOptions fast;
    // A short tick keeps the wait for the UDP events short.
    fast.udp.tick = 100ms;
    Discovery da = a.call([&] { return start(a.io.get_executor(), own_a, channel_sink(events_a), fast); });
    Discovery db = b.call([&] { return start(b.io.get_executor(), own_b, channel_sink(events_b), fast); });
    ASSERT_TRUE(da.responder && db.responder) << (da.mdns_error ? da.mdns_error->to_string() : "") << (db.mdns_error ? db.mdns_error->to_string() : "");

    // A second responder on B's host shares the mDNS port and hears the same multicast.
    auto watcher = b.call([&] { return mdns::Responder::start(); });
    ASSERT_TRUE(watcher) << watcher.error();
    // The watcher has to browse before A stops, since it is the one that sees the service go.
    auto watched = (*watcher)->browse(service_type, b.io.get_executor());
    ASSERT_TRUE(watched);

    std::set<DiscoveryVia> vias;
    // Runs until A has heard of B in three different ways. Repeats change nothing in the set, and
    // a wait without an event ends the loop, so a missing way fails the comparison below and does
    // not hang the test.
    while (vias.size() < 3) {
        auto e = next_event(*events_a, 10s);
        if (!e) break;
        EXPECT_EQ(e->uuid, own_b.uuid);
        EXPECT_EQ(e->session_port, 41421);
        vias.insert(e->via);
    }
    EXPECT_EQ(vias, (std::set<DiscoveryVia>{DiscoveryVia::Broadcast, DiscoveryVia::Mdns, DiscoveryVia::Unicast}));

    // Waits for one kind of event about A. Others, such as those about B's own service, are read
    // and thrown away, so the waits have to follow the order in which the events happen.
    auto wait_for = [&](mdns::BrowseKind kind, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto f = (*watched)->async_receive(asio::use_future);
            if (f.wait_for(deadline - std::chrono::steady_clock::now()) != std::future_status::ready) break;
            auto r = f.get();
            if (r.kind == kind && r.service.instance == own_a.uuid.to_string()) return true;
        }
        return false;
    };
    // A must be known to the watcher first; a service that was never resolved could not be seen to
    // go.
    ASSERT_TRUE(wait_for(mdns::BrowseKind::Resolved, 10s));
    // Stopped in A's own context, like the start. Afterwards the responder and the probe queue are
    // gone from the handle, which the next two checks confirm.
    a.call([&] {
        stop(da);
        return 0;
    });
    EXPECT_FALSE(da.responder);
    EXPECT_FALSE(da.probes);
    EXPECT_TRUE(wait_for(mdns::BrowseKind::Removed, 10s)) << "the goodbye reaches the other host";
    b.call([&] {
        stop(db);
        return 0;
    });
}

TEST_F(MdnsNetns, WithMdnsBlockedTheReasonIsHandedOverAndUdpStillFinds) {
    TestNetwork net(testing::group_name("qmb"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), b(net.ns(2));
    // Set up before discovery starts, so that a line logged during the start would be caught.
    core::log::Capture capture;
    // Another program holds the mDNS port exclusively on A.
    auto holder = a.call([&] { return asio::ip::udp::socket(a.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 5353)); });
    const auto own_a = announcement(1, "Desk PC", 41420);
    const auto own_b = announcement(2, "Laptop", 41421);
    auto events_a = std::make_shared<DiscoveryChannel>(a.io.get_executor(), discovery_queue_capacity);
    auto events_b = std::make_shared<DiscoveryChannel>(b.io.get_executor(), discovery_queue_capacity);
    Discovery da = a.call([&] { return start(a.io.get_executor(), own_a, channel_sink(events_a)); });
    Discovery db = b.call([&] { return start(b.io.get_executor(), own_b, channel_sink(events_b)); });
    // A failed mDNS start does not fail the whole start: the handle comes back without a responder
    // but with the reason, and the UDP part runs on.
    EXPECT_FALSE(da.responder);
    ASSERT_TRUE(da.mdns_error);
    // The reason is handed to the core, which tells it under its own target; net says nothing.
    EXPECT_TRUE(da.mdns_error->to_string().starts_with("discovery error: cannot bind the mDNS port 5353"))
        << da.mdns_error->to_string();
    EXPECT_FALSE(capture.contains("quillomare_app::core::lifecycle", "mDNS unavailable"));
    auto e = next_event(*events_a, 10s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->uuid, own_b.uuid);
    // B's mDNS works, but A cannot listen to it, so the event must have come by broadcast or
    // unicast.
    EXPECT_NE(e->via, DiscoveryVia::Mdns);
    a.call([&] {
        stop(da);
        holder.close();
        return 0;
    });
    b.call([&] {
        stop(db);
        return 0;
    });
}


// A query from a port other than 5353 is from a plain DNS client. mDNS then answers that client
// directly and in ordinary DNS form: same id, question repeated, short lifetimes and no
// cache-flush bit.
TEST_F(MdnsNetns, APlainDnsQueryGetsAUnicastAnswer) {
    TestNetwork net(testing::group_name("qmq"), 2);
    ASSERT_TRUE(net.ok()) << net.error();
    Computer a(net.ns(1)), asker(net.ns(2));
    const auto own = announcement(3, "Desk PC", 41424);
    auto side = MdnsSide::start(a, own);
    ASSERT_TRUE(side) << side.error();

    mdns::Message query;
    // Multicast responses carry the id 0, so a value other than zero shows that the answer belongs
    // to this query.
    query.id = 0x4d2;
    query.questions.push_back({mdns::name_from_text(service_type), mdns::rr::PTR, mdns::rr::IN, false});
    const auto bytes = *mdns::encode(query);
    auto answer = asker.call([&]() -> std::optional<mdns::Message> {
        asio::ip::udp::socket s(asker.io, asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0));
        // A datagram can still be discarded between poll and receive; without blocking, the
        // receive then returns an error and the next attempt follows.
        s.non_blocking(true);
        const asio::ip::udp::endpoint to(asio::ip::make_address(TestNetwork::address(1)), 5353);
        std::vector<std::uint8_t> buf(9000);
        // Asks again every 100 ms without an answer, for about 5 seconds at most, because a single
        // datagram may be lost.
        for (int attempt = 0; attempt < 50; ++attempt) {
            s.send_to(asio::buffer(bytes), to);
            ::pollfd p{s.native_handle(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            asio::error_code ec;
            const auto n = s.receive(asio::buffer(buf), 0, ec);
            if (ec) continue;
            if (auto m = mdns::decode(std::span<const std::uint8_t>(buf.data(), n))) return *m;
        }
        return std::nullopt;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 0x4d2);
    EXPECT_TRUE(answer->is_response());
    EXPECT_EQ(answer->questions, query.questions);
    const std::string id = own.uuid.to_string();
    // `ptr` stays true once the right target was seen, while the other three follow the last
    // record of their kind, so a later wrong one fails the test.
    bool ptr = false, srv = false, txt = false, a_record = false;
    // The records that go with the PTR may be in the additional section, so both sections are
    // searched.
    for (const auto* sec : {&answer->answers, &answer->additionals})
        for (const auto& r : *sec) {
            // Ten seconds is the longest lifetime a plain DNS client should be given, as it does
            // not hear later changes or goodbyes.
            EXPECT_LE(r.ttl, 10u);
            EXPECT_FALSE(r.cache_flush);
            if (const auto* p = std::get_if<mdns::PtrRecord>(&r.data))
                ptr = ptr || mdns::name_text(p->target) == id + "._quillomare._tcp.local.";
            if (const auto* v = std::get_if<mdns::SrvRecord>(&r.data))
                srv = v->port == 41424 && mdns::name_text(v->target) == id + ".local.";
            if (const auto* t = std::get_if<mdns::TxtRecord>(&r.data))
                txt = mdns::txt_entries(*t) == std::vector<mdns::TxtEntry>{
                                                   {"uuid", id}, {"name", "Desk PC"}, {"os", "linux"}, {"ver", "0.1.0"}};
            if (const auto* v4 = std::get_if<mdns::ARecord>(&r.data))
                a_record = v4->address == asio::ip::make_address_v4(TestNetwork::address(1));
        }
    EXPECT_TRUE(ptr && srv && txt && a_record) << ptr << srv << txt << a_record;
}

// avahi in its own namespace on the same segment, with a private bus (scripts/avahi-peer).
class AvahiInterop : public MdnsNetns {
protected:
    // The second namespace belongs to avahi, the first is left to the test. A failed ASSERT in
    // here also keeps the test body from running.
    void SetUp() override {
        MdnsNetns::SetUp();
        // The skip in the base class only returns from that function, so it has to be asked for
        // here before going on.
        if (IsSkipped()) return;
        // The commands are joined with &&, so one missing program is enough to skip.
        if (testing::run_command({"sh", "-c", "command -v avahi-daemon && command -v avahi-browse && command -v dbus-daemon"})
                .status != 0)
            GTEST_SKIP() << "avahi-daemon, avahi-utils or dbus-daemon is not installed (scripts/install-deps)";
        net_ = std::make_unique<TestNetwork>(testing::group_name("qma"), 2);
        ASSERT_TRUE(net_->ok()) << net_->error();
        dir_ = "/tmp/" + testing::group_name("qm-avahi-");
        auto started = testing::run_command({testing::script("avahi-peer"), "start", net_->ns(2), dir_});
        ASSERT_EQ(started.status, 0) << started.output;
    }
    void TearDown() override {
        net_.reset();  // ends avahi and its bus with the namespaces
        // TearDown also runs after a skip or a failed start. The folder is still unnamed then, and
        // there is nothing to remove.
        if (!dir_.empty()) testing::run_command({"rm", "-rf", dir_});
    }
    // Runs a command beside avahi, in the same namespace and with the same folder as at the start,
    // and returns its status and output.
    testing::CommandResult avahi(std::vector<std::string> args) {
        std::vector<std::string> argv{testing::script("avahi-peer"), "run", net_->ns(2), dir_};
        argv.insert(argv.end(), args.begin(), args.end());
        return testing::run_command(argv);
    }

    std::unique_ptr<TestNetwork> net_;
    std::string dir_;
};

// The resolved lines of `avahi-browse -rpt`: fields split at ';'.
std::vector<std::vector<std::string>> resolved_lines(const std::string& out) {
    std::vector<std::vector<std::string>> lines;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find('\n', pos);
        // The last line may lack its line break; it then runs to the end of the text.
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        pos = end + 1;
        // Lines that begin with "=" are resolved services; those for services merely found are
        // passed over.
        if (line.rfind("=;", 0) != 0) continue;
        std::vector<std::string> fields;
        std::size_t f = 0;
        // Only the first nine fields, 0 to 8, are split off. The TXT strings may contain
        // semicolons themselves, so the rest stays whole as field 9. The tests read 3 as the
        // instance, 7 as the address and 8 as the port.
        for (int i = 0; i < 9; ++i) {
            auto semi = line.find(';', f);
            fields.push_back(line.substr(f, semi - f));
            f = semi + 1;
        }
        fields.push_back(line.substr(f));  // the TXT strings
        lines.push_back(std::move(fields));
    }
    return lines;
}

TEST_F(AvahiInterop, AvahiSeesOurServiceWithPortAndTxt) {
    Computer a(net_->ns(1));
    const auto own = announcement(7, "Desk PC", 41423);
    auto side = MdnsSide::start(a, own);
    ASSERT_TRUE(side) << side.error();

    const std::string id = own.uuid.to_string();
    std::vector<std::string> found;
    std::string last_output;
    // avahi-browse with -t ends once it has listed what it knows, which may be before our service
    // has reached it, so it is run up to five times, each limited to 10 seconds.
    for (int attempt = 0; attempt < 5 && found.empty(); ++attempt) {
        auto r = avahi({"timeout", "10", "avahi-browse", "-rpt", "_quillomare._tcp"});
        last_output = r.output;
        for (auto& line : resolved_lines(r.output))
            if (line[3] == id) found = line;
    }
    // The fields are indexed below, so an empty result has to end the test here.
    ASSERT_FALSE(found.empty()) << "avahi-browse output:\n" << last_output;
    EXPECT_EQ(found[2], "IPv4");
    EXPECT_EQ(found[4], "_quillomare._tcp");
    // avahi prints the host without the closing dot that our records write.
    EXPECT_EQ(found[6], id + ".local");
    EXPECT_EQ(found[7], TestNetwork::address(1));
    EXPECT_EQ(found[8], "41423");
    // Each string is looked for by itself, with its quotes, so the order in which avahi lists them
    // does not matter.
    for (const std::string& txt : {"\"uuid=" + id + "\"", std::string("\"name=Desk PC\""), std::string("\"os=linux\""),
                                  std::string("\"ver=0.1.0\"")})
        EXPECT_NE(found[9].find(txt), std::string::npos) << found[9];
}

TEST_F(AvahiInterop, OurBrowserResolvesAServiceAvahiPublishes) {
    // Only the UUID of this announcement is used; name and port are those given to avahi below.
    const auto peer = announcement(9, "", 0);
    const std::string id = peer.uuid.to_string();
    // The instance "Avahi Peer" is neither the UUID nor the name in the TXT strings, so the event
    // has to take both from the TXT record.
    auto published = testing::run_command({testing::script("avahi-peer"), "publish", net_->ns(2), dir_, "-s",
                                           "Avahi Peer", "_quillomare._tcp", "41425", "uuid=" + id,
                                           "name=Avahi Laptop", "os=linux", "ver=0.1.0"});
    ASSERT_EQ(published.status, 0) << published.output;

    Computer a(net_->ns(1));
    auto side = MdnsSide::start(a, announcement(1, "Desk PC", 41420));
    ASSERT_TRUE(side) << side.error();
    auto heard = next_event(*side->events, 10s);
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, (DiscoveryEvent{"Avahi Laptop", "linux", "0.1.0", peer.uuid, 41425,
                                      asio::ip::make_address(TestNetwork::address(2)), DiscoveryVia::Mdns}));
}


TEST_F(AvahiInterop, CoexistsWithAvahiOnTheSameHost) {
    // Our responder beside avahi in one namespace: both bind the mDNS port.
    const auto peer = announcement(11, "", 0);
    auto published = testing::run_command({testing::script("avahi-peer"), "publish", net_->ns(2), dir_, "-s",
                                           "Neighbour", "_quillomare._tcp", "41426", "uuid=" + peer.uuid.to_string(),
                                           "name=Same Host"});
    ASSERT_EQ(published.status, 0) << published.output;
    // This computer joins the namespace in which avahi already runs, while the other tests keep
    // the two apart.
    Computer b(net_->ns(2));
    const auto own = announcement(12, "Beside Avahi", 41427);
    auto side = MdnsSide::start(b, own);
    ASSERT_TRUE(side) << side.error();

    // One direction: our browser hears avahi, although both sit on one host. That relies on
    // multicast being looped back to the other socket on the port.
    auto heard = next_event(*side->events, 10s);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->uuid, peer.uuid);
    EXPECT_EQ(heard->name, "Same Host");
    EXPECT_EQ(heard->session_port, 41426);

    const std::string id = own.uuid.to_string();
    bool found = false;
    std::string last_output;
    // The other direction: avahi has to list our service too. Its own one is in the output as
    // well, so instance and port are both compared.
    for (int attempt = 0; attempt < 5 && !found; ++attempt) {
        auto r = avahi({"timeout", "10", "avahi-browse", "-rpt", "_quillomare._tcp"});
        last_output = r.output;
        for (auto& line : resolved_lines(r.output))
            if (line[3] == id && line[8] == "41427") found = true;
    }
    EXPECT_TRUE(found) << "avahi-browse output:\n" << last_output;
}

}  // namespace
}  // namespace quillomare::net::discovery::mdns_netns_test

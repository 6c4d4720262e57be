/*
 * Checks the lookup from an IP address to the network adapter that owns it, and the yes-or-no
 * answer whether that adapter is a tunnel. The earlier tests hand in an adapter source, a callable
 * that returns a prepared list or an error, so their results do not depend on the host. The later
 * tests leave the source out and ask the running system, first for its loopback and then inside a
 * network namespace set up with the ip tool.
 */
#include "net/adapters.h"

#include <net/if_arp.h>

#include <gtest/gtest.h>

#include "discovery/netns_support.h"

namespace quillomare::net::adapters::adapters_test {
namespace {

using asio::ip::make_address;

// The callable keeps its own copy of the list and returns a fresh copy per call, so one source can
// serve many lookups.
AdapterSource fixed(std::vector<AdapterAddress> list) {
    return [list] { return std::expected<std::vector<AdapterAddress>, std::error_code>(list); };
}

TEST(Adapters, TheFirstOwnerInSystemOrderAnswers) {
    const auto source = fixed({
        {"eth0", {ARPHRD_ETHER, 2}, make_address("192.168.1.5")},
        {"tun0", {ARPHRD_NONE, 7}, make_address("10.99.0.1")},
        {"wg0", {ARPHRD_NONE, 8}, make_address("fe80::1%3")},
        {"eth1", {ARPHRD_ETHER, 3}, make_address("10.99.0.1")},
        {"ppp0", {ARPHRD_PPP, 9}, make_address("100.64.0.2")},
    });
    EXPECT_EQ(adapter_for_address(make_address("192.168.1.5"), source), (Adapter{ARPHRD_ETHER, 2}));
    EXPECT_EQ(adapter_for_address(make_address("10.99.0.1"), source), (Adapter{ARPHRD_NONE, 7}));
    // The list holds fe80::1%3 and the query has no scope. Asio's own comparison counts the scope
    // id, so a plain == would miss this match.
    EXPECT_EQ(adapter_for_address(make_address("fe80::1"), source), (Adapter{ARPHRD_NONE, 8}));
    EXPECT_EQ(adapter_for_address(make_address("192.168.1.6"), source), std::nullopt);
    // An IPv4-mapped IPv6 address is not unwrapped, so it does not match the plain IPv4 entry.
    EXPECT_EQ(adapter_for_address(make_address("::ffff:192.168.1.5"), source), std::nullopt);

    EXPECT_TRUE(tunnel_adapter_type(make_address("10.99.0.1"), source));
    EXPECT_TRUE(tunnel_adapter_type(make_address("100.64.0.2"), source));
    EXPECT_FALSE(tunnel_adapter_type(make_address("192.168.1.5"), source));
    EXPECT_FALSE(tunnel_adapter_type(make_address("192.168.1.99"), source));  // nobody owns it
}

TEST(Adapters, LoopbackAndUnspecifiedAnswerWithoutAskingTheSystem) {
    int asked = 0;
    AdapterSource counting = [&asked] {
        ++asked;
        return std::expected<std::vector<AdapterAddress>, std::error_code>(
            std::vector<AdapterAddress>{{"tun0", {ARPHRD_NONE, 1}, make_address("127.0.0.1")}});
    };
    for (auto a : {"127.0.0.1", "127.1.2.3", "0.0.0.0", "::", "::1"}) EXPECT_FALSE(tunnel_adapter_type(make_address(a), counting)) << a;
    EXPECT_EQ(asked, 0);

    // A failed enumeration is not passed on to the caller: it reads as no owner, and so as no
    // tunnel.
    AdapterSource failing = [] {
        return std::expected<std::vector<AdapterAddress>, std::error_code>(
            std::unexpected(std::make_error_code(std::errc::no_buffer_space)));
    };
    EXPECT_EQ(adapter_for_address(make_address("10.0.0.1"), failing), std::nullopt);
    EXPECT_FALSE(tunnel_adapter_type(make_address("10.0.0.1"), failing));
}

TEST(Adapters, ThisComputersOwnLoopbackIsFoundWithItsType) {
    const auto lo = adapter_for_address(make_address("127.0.0.1"));
    ASSERT_TRUE(lo.has_value());
    EXPECT_EQ(lo->if_type, static_cast<std::uint32_t>(ARPHRD_LOOPBACK));
    EXPECT_EQ(lo->index, ::if_nametoindex("lo"));
}

// A tun adapter and a veth end in a namespace of the test's own.
TEST(AdaptersNetns, TunIsATunnelAndVethIsNot) {
    using namespace discovery::testing;
    if (auto why = namespaces_unavailable()) GTEST_SKIP() << *why;
    TestNetwork net(group_name("qmad"), 1);
    ASSERT_TRUE(net.ok()) << net.error();
    const auto ns = net.ns(1);
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "-n", ns, "tuntap", "add", "dev", "tun0", "mode", "tun"},
             {"ip", "-n", ns, "addr", "add", "10.99.0.1/24", "dev", "tun0"},
             {"ip", "-n", ns, "link", "set", "tun0", "up"},
         }) {
        const auto r = run_command(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    Computer inside(ns);
    ASSERT_TRUE(inside.in_namespace());
    EXPECT_TRUE(inside.call([] { return tunnel_adapter_type(make_address("10.99.0.1")); }));
    EXPECT_FALSE(inside.call([] { return tunnel_adapter_type(make_address(TestNetwork::address(1))); }));
    EXPECT_FALSE(inside.call([] { return tunnel_adapter_type(make_address("10.99.0.2")); }));  // nobody's
    const auto tun = inside.call([] { return adapter_for_address(make_address("10.99.0.1")); });
    ASSERT_TRUE(tun.has_value());
    // A tun device carries bare IP packets and reports ARPHRD_NONE, while a veth end looks like
    // Ethernet.
    EXPECT_EQ(tun->if_type, static_cast<std::uint32_t>(ARPHRD_NONE));
    const auto veth = inside.call([] { return adapter_for_address(make_address(TestNetwork::address(1))); });
    ASSERT_TRUE(veth.has_value());
    EXPECT_EQ(veth->if_type, static_cast<std::uint32_t>(ARPHRD_ETHER));
}

}  // namespace
}  // namespace quillomare::net::adapters::adapters_test

/*
 * Checks the address side of discovery: which interface addresses a computer lists as its own,
 * when that list is due to be sent again, how link types are read from a sysfs-like tree, and
 * where broadcasts go. Interfaces are built by hand and the tunnel test is passed in as a
 * function, so the tables do not depend on the network of the machine. The link type case works on
 * the disk instead, in a folder of its own under the temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "net/discovery/interfaces.h"
#include "net/discovery/lan_addresses.h"
#include "net/discovery/udp.h"

namespace quillomare::net::discovery::addresses_test {
namespace {

using asio::ip::make_address;

// The mask defaults to a /24, so a case names one where the prefix matters. make_address throws on
// malformed text, so a typing error in a table fails the test.
InterfaceAddress iface(std::string name, std::string address, std::string mask = "255.255.255.0") {
    return {std::move(name), make_address(address), make_address(mask)};
}

const TunnelTest no_tunnels = [](std::string_view) { return false; };

// `tunnels` holds the interface names for which the tunnel test says yes, and `want` is compared
// in order, so a case also fixes which address comes first.
struct AddressCase {
    const char* what;
    InterfaceList interfaces;
    std::optional<std::string> outbound;
    std::uint16_t port;
    std::vector<std::string> tunnels;
    std::vector<std::string> want;
};

TEST(OwnAddresses, FilterTable) {
    const std::vector<AddressCase> cases = {
        {"virtual switches and container bridges are left out",
         {iface("eth0", "192.168.1.20"), iface("vEthernet (WSL)", "172.20.0.1"), iface("docker0", "172.17.0.1")},
         std::nullopt, 41420, {}, {"192.168.1.20"}},
        {"every virtual prefix, in any case",
         {iface("BR-1a2b", "10.0.0.1"), iface("virbr0", "10.0.0.2"), iface("veth9", "10.0.0.3"),
          iface("vmnet8", "10.0.0.4"), iface("vboxnet0", "10.0.0.5"), iface("lxcbr0", "10.0.0.6"),
          iface("lxdbr0", "10.0.0.7"), iface("podman0", "10.0.0.8"), iface("cni0", "10.0.0.9"),
          iface("wlan0", "10.0.0.10")},
         std::nullopt, 0, {}, {"10.0.0.10"}},
        {"public, loopback and IPv6 addresses are never listed",
         {iface("eth0", "203.0.113.5"), iface("lo", "127.0.0.1", "255.0.0.0"), iface("eth0", "fe80::1", "ffff::"),
          iface("eth1", "172.32.0.1"), iface("eth1", "172.31.255.1"), iface("eth2", "169.254.3.4")},
         std::nullopt, 41420, {}, {"172.31.255.1", "169.254.3.4"}},
        {"a port other than the first of the range is appended",
         {iface("eth0", "192.168.1.20"), iface("eth1", "10.1.2.3")}, std::nullopt, 41423, {},
         {"192.168.1.20:41423", "10.1.2.3:41423"}},
        {"four addresses give three, the outbound one first",
         {iface("eth0", "10.0.0.1"), iface("eth1", "10.0.0.2"), iface("eth2", "10.0.0.3"), iface("eth3", "10.0.0.4")},
         "10.0.0.4", 41420, {}, {"10.0.0.4", "10.0.0.1", "10.0.0.2"}},
        {"an outbound address that is not listed changes nothing",
         {iface("eth0", "10.0.0.1"), iface("eth1", "10.0.0.2")}, "203.0.113.9", 41420, {}, {"10.0.0.1", "10.0.0.2"}},
        {"a tunnel adapter is skipped and the next takes its place",
         {iface("eth0", "10.0.0.1"), iface("wg0", "10.8.0.2"), iface("eth1", "10.0.0.2"), iface("eth2", "10.0.0.3")},
         std::nullopt, 41420, {"wg0"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {"a neighbour with the same address is dropped, a distant one is not",
         {iface("eth0", "10.0.0.1"), iface("eth0", "10.0.0.1"), iface("eth1", "10.0.0.2"), iface("eth2", "10.0.0.1")},
         std::nullopt, 41420, {}, {"10.0.0.1", "10.0.0.2", "10.0.0.1"}},
    };
    for (const auto& c : cases) {
        std::optional<asio::ip::address> outbound;
        if (c.outbound) outbound = make_address(*c.outbound);
        const TunnelTest tunnel = [&](std::string_view n) {
            return std::find(c.tunnels.begin(), c.tunnels.end(), n) != c.tunnels.end();
        };
        EXPECT_EQ(own_address_texts(c.interfaces, outbound, c.port, tunnel), c.want) << c.what;
    }
}

// The list remembers what it last gave out, so these calls build on each other and their order
// matters.
TEST(OwnAddresses, SentOnceWhileUnchangedAndAgainOnResync) {
    OwnAddressList list;
    EXPECT_EQ(list.publish({}, false), std::nullopt);  // starts empty: nothing new to say
    EXPECT_EQ(list.publish({"10.0.0.1"}, false), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(list.publish({"10.0.0.1"}, false), std::nullopt);
    EXPECT_EQ(list.publish({"10.0.0.1"}, true), std::vector<std::string>{"10.0.0.1"});
    // An empty list is not the same as nullopt: losing the last address is a change that has to be
    // told.
    EXPECT_EQ(list.publish({}, false), std::vector<std::string>{});
}

TEST(OwnAddresses, TunnelTypesComeFromSysfs) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const auto root = std::filesystem::temp_directory_path() / ("qm-sysfs-" + std::to_string(::getpid()));
    auto make = [&](const char* name, const char* type) {
        std::filesystem::create_directories(root / "class/net" / name);
        std::ofstream(root / "class/net" / name / "type") << type << "\n";
    };
    make("eth0", "1");
    make("ppp0", "512");
    make("tun0", "65534");
    make("gre1", "778");
    EXPECT_EQ(link_type("eth0", root.string()), 1u);
    EXPECT_FALSE(is_tunnel_link_type(*link_type("eth0", root.string())));
    for (const char* n : {"ppp0", "tun0", "gre1"}) EXPECT_TRUE(is_tunnel_link_type(*link_type(n, root.string()))) << n;
    EXPECT_EQ(link_type("missing0", root.string()), std::nullopt);
    EXPECT_EQ(link_type("../../etc", root.string()), std::nullopt);  // names never leave the folder
    // The checks above are EXPECTs, which do not end the test, so the folder is removed even after
    // one of them fails.
    std::filesystem::remove_all(root);
}

TEST(BroadcastDestinations, DirectedBroadcastPerUsableInterface) {
    InterfaceList list = {
        iface("eth0", "10.1.2.3", "255.0.0.0"),       iface("eth1", "192.168.1.20"),
        iface("eth2", "192.168.1.21"),                iface("p2p", "10.9.9.9", "255.255.255.255"),
        iface("pt", "10.9.9.8", "255.255.255.254"),   iface("lo", "127.0.0.1", "255.0.0.0"),
        iface("any", "10.7.7.7", "0.0.0.0"),          iface("eth0", "fe80::1", "ffff:ffff:ffff:ffff::"),
    };
    const std::vector<asio::ip::address_v4> want = {asio::ip::make_address_v4("255.255.255.255"),
                                                    asio::ip::make_address_v4("10.255.255.255"),
                                                    asio::ip::make_address_v4("192.168.1.255")};
    EXPECT_EQ(broadcast_destinations(list), want);
    const std::expected<InterfaceList, std::error_code> failed = std::unexpected(std::make_error_code(std::errc::io_error));
    EXPECT_EQ(broadcast_destinations(failed), std::vector<asio::ip::address_v4>{asio::ip::address_v4::broadcast()});
}

}  // namespace
}  // namespace quillomare::net::discovery::addresses_test

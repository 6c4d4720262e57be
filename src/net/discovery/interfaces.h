#pragma once
// The computer's interface addresses, behind a replaceable source so that the rules built
// on them are tested with made-up adapters.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

namespace quillomare::net::discovery {

struct InterfaceAddress {
    std::string name;
    asio::ip::address address;
    asio::ip::address netmask;  // unspecified when the system gives none
    // The interface's link type (ARPHRD_*) and index, from the system's link entries; none
    // for links that have no such entry (tun devices carry no hardware address).
    std::optional<unsigned> link_type;
    unsigned link_index = 0;
    friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

using InterfaceList = std::vector<InterfaceAddress>;
using InterfaceSource = std::function<std::expected<InterfaceList, std::error_code>()>;

// Every IPv4 and IPv6 address of every interface, in the system's order, from one walk
// (getifaddrs) whose link entries give each interface's type and index.
std::expected<InterfaceList, std::error_code> system_interfaces();

// The Linux link type (ARPHRD_*) of an interface from `<sysfs>/class/net/<name>/type`.
std::optional<unsigned> link_type(std::string_view interface_name, std::string_view sysfs_root = "/sys");

// PPP, tunnel and the address-less virtual links that VPN software creates (tun, WireGuard).
bool is_tunnel_link_type(unsigned arphrd);

// Tells whether an interface is a VPN or tunnel adapter.
using TunnelTest = std::function<bool(std::string_view interface_name)>;
bool system_tunnel_test(std::string_view interface_name);

}  // namespace quillomare::net::discovery

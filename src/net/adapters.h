#pragma once
// Which network adapter owns a local address, and whether that adapter is a VPN or tunnel
// link (the web bridge warns that browsers on the LAN may not reach such an address).

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/ip/address.hpp>

namespace quillomare::net::adapters {

struct Adapter {
    std::uint32_t if_type = 0;  // the Linux link type (ARPHRD_*)
    std::uint32_t index = 0;    // the interface index
    friend bool operator==(const Adapter&, const Adapter&) = default;
};

// One address of one adapter, with the adapter's link type and index.
struct AdapterAddress {
    std::string name;
    Adapter adapter;
    asio::ip::address address;
};

using AdapterSource = std::function<std::expected<std::vector<AdapterAddress>, std::error_code>()>;

// Every address of every adapter in the system's order, from the interface walk
// (discovery::system_interfaces), which gives each adapter's type and index.
std::expected<std::vector<AdapterAddress>, std::error_code> system_adapter_addresses();

// The first adapter, in the system's order, that holds `ip`; none when no adapter does or
// the system cannot be asked. IPv6 addresses compare by their 16 bytes (scope left out).
std::optional<AdapterAddress> adapter_address_for(const asio::ip::address& ip,
                                                  const AdapterSource& source = system_adapter_addresses);
std::optional<Adapter> adapter_for_address(const asio::ip::address& ip,
                                           const AdapterSource& source = system_adapter_addresses);

// True when `ip` belongs to a PPP, tunnel or tun adapter. Loopback and unspecified
// addresses answer false without asking the system; a failed lookup answers false.
bool tunnel_adapter_type(const asio::ip::address& ip, const AdapterSource& source = system_adapter_addresses);

}  // namespace quillomare::net::adapters

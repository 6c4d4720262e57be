#pragma once
// This computer's addresses on the local network: the one traffic leaves through, and the
// short list the connect-by-address dialog shows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

#include "net/discovery/interfaces.h"

namespace quillomare::net::discovery {

// The local address of a UDP socket connected (not sent to) towards a public address.
// Sends nothing; none when there is no route.
std::optional<asio::ip::address> outbound_ip();

// Names of container, VM and virtual-switch adapters, compared in ASCII lower case.
inline constexpr std::array<std::string_view, 11> virtual_adapter_prefixes = {
    "docker", "br-", "virbr", "veth", "vmnet", "vboxnet", "vethernet", "lxc", "lxd", "podman", "cni"};

bool is_virtual_adapter(std::string_view interface_name);
// 10/8, 172.16/12, 192.168/16 and 169.254/16.
bool is_lan_v4(const asio::ip::address_v4& a);

// The first session port of the listener's range: addresses on it need no port suffix.
inline constexpr std::uint16_t default_session_port = 41420;

// At most 3 address texts: private IPv4 addresses of non-virtual adapters in interface
// order, the outbound one first, tunnel adapters skipped; ":port" appended unless the
// listener is on the default port or absent (0).
std::vector<std::string> own_address_texts(const InterfaceList& interfaces,
                                           std::optional<asio::ip::address> outbound,
                                           std::uint16_t listener_port, const TunnelTest& is_tunnel);

// The list last sent to the UI: `publish` gives the texts to send, or none when nothing
// changed and the caller did not force a resend.
class OwnAddressList {
public:
    std::optional<std::vector<std::string>> publish(std::vector<std::string> texts, bool force);
    const std::vector<std::string>& current() const { return texts_; }

private:
    std::vector<std::string> texts_;
};

}  // namespace quillomare::net::discovery

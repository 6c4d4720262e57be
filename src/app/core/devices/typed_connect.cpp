#include "app/core/devices/typed_connect.h"

#include "app/core/devices/address_connect.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/sessions/address.h"
#include "core/log.h"
#include "net/identity.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/udp.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace quillomare::app::core::typed_connect {
namespace {

namespace td = sessions::address::typed_dial;

bool loopback_or_unspecified(const asio::ip::address& ip) {
    if (ip.is_unspecified()) return true;
    if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127;
    return ip.to_v6().is_loopback();
}

std::string upper_first(std::string s) {
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

bool is_own_address(const asio::ip::tcp::endpoint& addr, std::uint16_t listener_port,
                    const net::discovery::InterfaceList& interfaces) {
    if (addr.port() != listener_port) return false;
    const auto ip = addr.address();
    if (loopback_or_unspecified(ip)) return true;
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& i) { return i.address == ip; });
}

bool on_tunnel_adapter(const std::optional<asio::ip::address>& local, const net::discovery::InterfaceList& interfaces,
                       const net::discovery::TunnelTest& is_tunnel) {
    if (!local || loopback_or_unspecified(*local)) return false;
    for (const auto& i : interfaces)
        if (i.address == *local) return is_tunnel(i.name);
    return false;
}

std::string failure_text(const TypedDialProblem& outcome, std::string_view typed,
                         const std::optional<std::string>& own_first, bool via_vpn, bool ipv6) {
    auto suffix = [&](std::string_view prefix) {
        if (!own_first) return std::string();
        return fmt::format(" {}type this computer's address, {}, on the other computer.", prefix, *own_first);
    };
    const bool vpn_kind = std::holds_alternative<td::TimedOut>(outcome) || std::holds_alternative<td::Unreachable>(outcome);
    if (vpn_kind && via_vpn)
        return fmt::format(
            "Your VPN is carrying the traffic to {}, so it never reaches your local network. Turn the VPN off, or "
            "allow local network access in its settings, then try again.",
            typed);
    // Our listeners take IPv4 only: what a dial to IPv6 reports would send the user looking
    // for the wrong fault.
    if (ipv6 && !std::holds_alternative<td::VersionMismatch>(outcome))
        return fmt::format(
            "\"{}\" is an IPv6 address, and Quillomare accepts connections on IPv4 only. Type the IPv4 address that "
            "Quillomare shows on the other computer, under \"This computer\", like 192.168.1.23.",
            typed);
    if (std::holds_alternative<td::LocalNetworkDenied>(outcome))
        return fmt::format("This Mac isn't allowed to reach your local network. {}{}",
                           "In System Settings › Privacy & Security › Local Network, turn on Quillomare. Already on? "
                           "Restart this Mac — macOS can keep blocking after an update.",
                           suffix("Or "));
    if (std::holds_alternative<td::Refused>(outcome))
        return fmt::format(
            "{} answered, but Quillomare isn't listening there. Open Quillomare on that computer — and if it runs an "
            "older version, update it.",
            typed);
    if (std::holds_alternative<td::TimedOut>(outcome))
        return fmt::format(
            "No answer from {}. Check the address and that Quillomare is open there; both computers must be on the "
            "same network, and guest Wi-Fi keeps devices apart.{}",
            typed, suffix("If that computer's firewall blocks Quillomare, "));
    if (std::holds_alternative<td::Unreachable>(outcome))
        return fmt::format(
            "Nothing answers at {} on this network. Check the address shown in Quillomare on the other computer.{}",
            typed, suffix("Or "));
    if (std::holds_alternative<td::TurnedAway>(outcome))
        return fmt::format(
            "{} turned the connection away — usually its firewall blocking Quillomare. Allow Quillomare through that "
            "computer's firewall.{}",
            typed, suffix("Or "));
    if (const auto* v = std::get_if<td::VersionMismatch>(&outcome))
        return upper_first(support::version_gap_text(v->version)) + ".";
    return fmt::format("Could not connect to {}: {}", typed, std::get<td::Other>(outcome).text);
}

std::optional<asio::ip::address> route_source(const asio::ip::tcp::endpoint& to) {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    asio::error_code ec;
    socket.open(to.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
    if (ec) return std::nullopt;
    socket.connect(asio::ip::udp::endpoint(to.address(), to.port()), ec);
    if (ec) return std::nullopt;
    auto local = socket.local_endpoint(ec);
    if (ec) return std::nullopt;
    return local.address();
}

}  // namespace quillomare::app::core::typed_connect

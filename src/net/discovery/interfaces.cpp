#include "net/discovery/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace quillomare::net::discovery {

namespace {

std::optional<asio::ip::address> to_address(const sockaddr* sa) {
    if (sa == nullptr) return std::nullopt;
    if (sa->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, sa, sizeof in);
        asio::ip::address_v4::bytes_type b{};
        std::memcpy(b.data(), &in.sin_addr, 4);
        return asio::ip::address_v4(b);
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, sa, sizeof in6);
        asio::ip::address_v6::bytes_type b{};
        std::memcpy(b.data(), &in6.sin6_addr, 16);
        return asio::ip::address_v6(b, in6.sin6_scope_id);
    }
    return std::nullopt;
}

}  // namespace

std::expected<InterfaceList, std::error_code> system_interfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    struct Link {
        unsigned type;
        unsigned index;
    };
    std::map<std::string, Link, std::less<>> links;
    for (auto* it = list; it != nullptr; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
        sockaddr_ll ll{};
        std::memcpy(&ll, it->ifa_addr, sizeof ll);
        links[it->ifa_name] = Link{ll.sll_hatype, static_cast<unsigned>(ll.sll_ifindex)};
    }
    InterfaceList out;
    for (auto* it = list; it != nullptr; it = it->ifa_next) {
        auto address = to_address(it->ifa_addr);
        if (!address || it->ifa_name == nullptr) continue;
        InterfaceAddress entry{it->ifa_name, *address, {}};
        if (auto mask = to_address(it->ifa_netmask)) entry.netmask = *mask;
        if (auto link = links.find(it->ifa_name); link != links.end()) {
            entry.link_type = link->second.type;
            entry.link_index = link->second.index;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<unsigned> link_type(std::string_view name, std::string_view sysfs_root) {
    // Interface names never hold a slash; refuse anything that could leave the folder.
    if (name.empty() || name.size() > 15 || name == "." || name == ".." ||
        name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string path(sysfs_root);
    path += "/class/net/";
    path += name;
    path += "/type";
    std::ifstream in(path);
    std::array<char, 16> buf{};
    if (!in.read(buf.data(), buf.size() - 1) && in.gcount() == 0) return std::nullopt;
    const auto n = static_cast<std::size_t>(in.gcount());
    unsigned value = 0;
    auto [end, ec] = std::from_chars(buf.data(), buf.data() + n, value);
    if (ec != std::errc() || end == buf.data()) return std::nullopt;
    return value;
}

bool is_tunnel_link_type(unsigned t) {
    switch (t) {
    case ARPHRD_PPP:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // ARPHRD_IP6GRE
    case ARPHRD_NONE:  // tun devices and WireGuard
        return true;
    default:
        return false;
    }
}

bool system_tunnel_test(std::string_view interface_name) {
    auto t = link_type(interface_name);
    return t && is_tunnel_link_type(*t);
}

}  // namespace quillomare::net::discovery

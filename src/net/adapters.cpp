#include "net/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>

#include "net/discovery/interfaces.h"

namespace quillomare::net::adapters {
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

// For links whose netlink entry carries no hardware address (tun devices): the type from
// the interface's hardware-address request, asked in this thread's network namespace.
std::optional<Adapter> link_by_ioctl(const char* name) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    ifreq req{};
    std::strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    const auto index = ::if_nametoindex(name);
    if (index == 0) return std::nullopt;
    return Adapter{req.ifr_hwaddr.sa_family, index};
}

bool same_address(const asio::ip::address& a, const asio::ip::address& b) {
    if (a.is_v4() && b.is_v4()) return a.to_v4() == b.to_v4();
    if (a.is_v6() && b.is_v6()) return a.to_v6().to_bytes() == b.to_v6().to_bytes();
    return false;
}

bool answers_without_lookup(const asio::ip::address& ip) {
    if (ip.is_v4()) return ip.to_v4().to_bytes()[0] == 127 || ip.to_v4().is_unspecified();
    return ip.to_v6().is_unspecified() || ip.to_v6().is_loopback();
}

}  // namespace

std::expected<std::vector<AdapterAddress>, std::error_code> system_adapter_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    std::map<std::string, Adapter, std::less<>> links;
    for (auto* it = list; it != nullptr; it = it->ifa_next) {
        // Links without a hardware address have no address here; they are asked for below.
        if (it->ifa_addr == nullptr || it->ifa_name == nullptr || it->ifa_addr->sa_family != AF_PACKET) continue;
        sockaddr_ll ll{};
        std::memcpy(&ll, it->ifa_addr, sizeof ll);
        links[it->ifa_name] = Adapter{ll.sll_hatype, static_cast<std::uint32_t>(ll.sll_ifindex)};
    }
    std::vector<AdapterAddress> out;
    for (auto* it = list; it != nullptr; it = it->ifa_next) {
        auto address = to_address(it->ifa_addr);
        if (!address || it->ifa_name == nullptr) continue;
        auto link = links.find(it->ifa_name);
        if (link == links.end()) {
            auto asked = link_by_ioctl(it->ifa_name);
            if (!asked) continue;  // type unknown
            link = links.emplace(it->ifa_name, *asked).first;
        }
        out.push_back({it->ifa_name, link->second, *address});
    }
    return out;
}

std::optional<Adapter> adapter_for_address(const asio::ip::address& ip, const AdapterSource& source) {
    auto list = source();
    if (!list) return std::nullopt;
    for (const auto& entry : *list)
        if (same_address(entry.address, ip)) return entry.adapter;
    return std::nullopt;
}

bool tunnel_adapter_type(const asio::ip::address& ip, const AdapterSource& source) {
    if (answers_without_lookup(ip)) return false;
    const auto adapter = adapter_for_address(ip, source);
    return adapter && discovery::is_tunnel_link_type(adapter->if_type);
}

}  // namespace quillomare::net::adapters

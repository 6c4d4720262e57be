#include "net/adapters.h"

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
    auto list = discovery::system_interfaces();
    if (!list) return std::unexpected(list.error());
    std::map<std::string, std::optional<Adapter>, std::less<>> asked;
    std::vector<AdapterAddress> out;
    for (auto& entry : *list) {
        std::optional<Adapter> adapter;
        if (entry.link_type) {
            adapter = Adapter{*entry.link_type, entry.link_index};
        } else {
            auto it = asked.find(entry.name);
            if (it == asked.end()) it = asked.emplace(entry.name, link_by_ioctl(entry.name.c_str())).first;
            adapter = it->second;
        }
        if (!adapter) continue;  // type unknown
        out.push_back({std::move(entry.name), *adapter, entry.address});
    }
    return out;
}

std::optional<AdapterAddress> adapter_address_for(const asio::ip::address& ip, const AdapterSource& source) {
    auto list = source();
    if (!list) return std::nullopt;
    for (auto& entry : *list)
        if (same_address(entry.address, ip)) return std::move(entry);
    return std::nullopt;
}

std::optional<Adapter> adapter_for_address(const asio::ip::address& ip, const AdapterSource& source) {
    auto found = adapter_address_for(ip, source);
    if (!found) return std::nullopt;
    return found->adapter;
}

bool tunnel_adapter_type(const asio::ip::address& ip, const AdapterSource& source) {
    if (answers_without_lookup(ip)) return false;
    const auto adapter = adapter_for_address(ip, source);
    return adapter && discovery::is_tunnel_link_type(adapter->if_type);
}

}  // namespace quillomare::net::adapters

#include "net/discovery/lan_addresses.h"

#include "core/ascii.h"

#include <algorithm>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <fmt/core.h>

namespace quillomare::net::discovery {

std::optional<asio::ip::address> outbound_ip() {
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    asio::error_code ec;
    socket.open(asio::ip::udp::v4(), ec);
    if (ec) return std::nullopt;
    socket.bind({asio::ip::address_v4::any(), 0}, ec);
    if (ec) return std::nullopt;
    // Any routable address outside the LAN makes the system choose its outward route.
    socket.connect({asio::ip::make_address_v4("1.1.1.1"), 53}, ec);
    if (ec) return std::nullopt;
    auto local = socket.local_endpoint(ec);
    if (ec || local.address().is_unspecified()) return std::nullopt;
    return local.address();
}

bool is_virtual_adapter(std::string_view name) {
    const std::string lower = core::ascii_lower(name);
    return std::any_of(virtual_adapter_prefixes.begin(), virtual_adapter_prefixes.end(),
                       [&](std::string_view p) { return lower.starts_with(p); });
}

bool is_lan_v4(const asio::ip::address_v4& a) {
    const auto b = a.to_bytes();
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
}

std::vector<std::string> own_address_texts(const InterfaceList& interfaces, std::optional<asio::ip::address> outbound,
                                           std::uint16_t listener_port, const TunnelTest& is_tunnel) {
    std::vector<const InterfaceAddress*> kept;
    for (const auto& entry : interfaces) {
        if (entry.address.is_loopback()) continue;
        if (is_virtual_adapter(entry.name)) continue;
        if (!entry.address.is_v4() || !is_lan_v4(entry.address.to_v4())) continue;
        if (!kept.empty() && kept.back()->address == entry.address) continue;
        kept.push_back(&entry);
    }
    if (outbound && outbound->is_v4()) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](const auto* e) { return e->address == *outbound; });
        if (it != kept.end()) std::rotate(kept.begin(), it, it + 1);
    }
    std::vector<std::string> texts;
    for (const auto* entry : kept) {
        if (texts.size() == 3) break;
        if (is_tunnel && is_tunnel(entry->name)) continue;
        if (listener_port == default_session_port || listener_port == 0)
            texts.push_back(entry->address.to_string());
        else
            texts.push_back(fmt::format("{}:{}", entry->address.to_string(), listener_port));
    }
    return texts;
}

std::optional<std::vector<std::string>> OwnAddressList::publish(std::vector<std::string> texts, bool force) {
    if (!force && texts == texts_) return std::nullopt;
    texts_ = std::move(texts);
    return texts_;
}

}  // namespace quillomare::net::discovery

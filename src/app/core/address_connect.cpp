#include "app/core/address_connect.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

namespace quillomare::app::core::address_connect {

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    std::string_view host;
    std::string_view port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) return std::nullopt;  // bare IPv6 needs brackets
    }
    if (host.empty() || port_text.empty() || port_text.size() > 5) return std::nullopt;
    if (!std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned port = 0;
    std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port > 65535) return std::nullopt;

    asio::error_code ec;
    const auto ip = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    if (text.starts_with('[') != ip.is_v6()) return std::nullopt;
    return SocketAddress(ip, static_cast<std::uint16_t>(port));
}

bool typed_connect_found_by(const TypedConnectFacts& r, const asio::ip::address& heard_ip, qc::MonoTime now) {
    if (!r.resolved_ip || *r.resolved_ip != heard_ip) return false;
    if (r.port_named || r.found || !r.outcome_known) return false;
    if (now < r.started) return true;
    return std::chrono::duration_cast<std::chrono::seconds>(now - r.started).count() <= 14;
}

std::string found_status_text(std::string_view label) { return fmt::format("Found {} — connecting…", label); }

RememberedPlan plan_remembered(const std::vector<RememberedDevice>& trusted, const RememberedFacts& f) {
    RememberedPlan plan;
    const bool probe_tick = f.tick_count % 3 == 0;
    const bool dial_tick = f.tick_count % 10 == 0;
    if (!probe_tick && !dial_tick) return plan;

    std::unordered_set<qc::Uuid> dialled;
    for (const auto& device : trusted) {
        for (const auto& text : device.addresses) {
            const auto addr = parse_socket_address(text);
            if (!addr) continue;
            const auto ip = addr->address();
            if (std::find(f.live_ips.begin(), f.live_ips.end(), ip) != f.live_ips.end()) continue;
            if (f.session_or_pairing(device.uuid)) continue;
            if (dialled.contains(device.uuid) || f.dial_in_flight(device.uuid)) continue;
            if (auto state = f.row_state(device.uuid); state && *state != lifecycle::DeviceState::Offline) continue;
            if (probe_tick && f.discovery_running) plan.probes.push_back(ip);
            if (!dial_tick) continue;
            const bool lost = f.lost_unexpectedly(device.uuid);
            if (!(lost || f.auto_connect) || f.suppressed(device.uuid) || f.backing_off(device.uuid)) continue;
            plan.dials.push_back({device.uuid, *addr, lost ? qc::DialIntent::Recover : qc::DialIntent::Auto});
            dialled.insert(device.uuid);
        }
    }
    return plan;
}

}  // namespace quillomare::app::core::address_connect

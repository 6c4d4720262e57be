#include "app/core/devices/address_connect.h"

#include "app/core/base/services.h"
#include "app/core/base/state.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include <fmt/format.h>

#include "app/core/devices/dial_guard.h"
#include "app/core/base/ui_message.h"
#include "app/core/devices/lifecycle.h"
#include "core/log.h"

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

// --- connecting to a typed address -------------------------------------------------------

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal digits after at most one "+", from 1 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view t) {
    if (t.starts_with('+')) t.remove_prefix(1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc{} || end != t.data() + t.size() || value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool host_allowed(std::string_view host) {
    if (host.empty() || host.size() >= 254) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '-' ||
               c == '.' || c == ':' || c == '_';
    });
}

}  // namespace

std::expected<TypedAddress, std::string> parse_typed_address(std::string_view raw) {
    const std::string_view text = trim(raw);
    if (text.empty())
        return std::unexpected(
            std::string("Type the other computer's address — Quillomare shows it there, under \"This computer\"."));

    TypedAddress out;
    out.text = std::string(text);
    std::optional<std::string_view> port_text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::unexpected(fmt::format("\"{}\" is missing its closing ].", text));
        out.host = std::string(text.substr(1, close - 1));
        const auto rest = text.substr(close + 1);
        if (rest.starts_with(':'))
            port_text = rest.substr(1);
        else if (!rest.empty())
            return std::unexpected(fmt::format("\"{}\" doesn't look like an address.", text));
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        out.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    } else {
        out.host = std::string(text);  // no colon, or a bare IPv6 address
    }
    if (port_text) {
        const auto port = parse_port(*port_text);
        if (!port) return std::unexpected(fmt::format("\"{}\" is not a port number.", *port_text));
        out.port = *port;
        out.port_named = true;
    }
    if (!host_allowed(out.host))
        return std::unexpected(fmt::format(
            "\"{}\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
            "192.168.1.23.",
            text));
    return out;
}

Resolver system_resolver() {
    return [](std::string host, std::uint16_t port)
               -> asio::awaitable<std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>> {
        asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
        auto [ec, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                             asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(ec.message());
        std::vector<asio::ip::tcp::endpoint> out;
        for (const auto& entry : results) out.push_back(entry.endpoint());
        co_return out;
    };
}

std::expected<asio::ip::tcp::endpoint, std::string> choose_address(const std::vector<asio::ip::tcp::endpoint>& found) {
    if (found.empty()) return std::unexpected(std::string("no address"));
    auto v4 = std::find_if(found.begin(), found.end(), [](const auto& e) { return e.address().is_v4(); });
    return v4 != found.end() ? *v4 : found.front();
}

asio::awaitable<void> resolve_typed_address(std::string host, std::uint16_t port, std::string text,
                                            events::Sender events, Resolver resolver,
                                            std::chrono::nanoseconds limit) {
    using Found = std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>;
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Found)>;
    auto exec = co_await asio::this_coro::executor;
    // The resolver runs on a task of its own: a system lookup cannot be called off, so the
    // answer is awaited on a channel that the time limit can stop waiting on.
    auto channel = std::make_shared<Channel>(exec, 1);
    asio::co_spawn(
        exec,
        [](Resolver resolve, std::string h, std::uint16_t p, std::shared_ptr<Channel> ch) -> asio::awaitable<void> {
            auto found = co_await resolve(std::move(h), p);
            ch->try_send(asio::error_code{}, std::move(found));
        }(std::move(resolver), std::move(host), port, channel),
        asio::detached);

    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(exec, limit);
    auto first = co_await (channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) ||
                           timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    channel->close();

    events::AddressResolved ev;
    ev.text = std::move(text);
    if (first.index() == 0) {
        auto& [ec, found] = std::get<0>(first);
        if (ec) {
            ev.result = std::string("name lookup timed out");
        } else if (!found) {
            ev.result = found.error();
        } else if (auto chosen = choose_address(*found)) {
            ev.result = *chosen;
        } else {
            ev.result = chosen.error();
        }
    } else {
        ev.result = std::string("name lookup timed out");
    }
    events::CoreEvent event{std::move(ev)};
    co_await events.send(std::move(event));
}

asio::awaitable<void> publish_own_addresses(CoreState& s, bool force) {
    auto found = s.devices.interfaces ? s.devices.interfaces() : net::discovery::InterfaceList{};
    const auto interfaces = found.value_or(net::discovery::InterfaceList{});
    auto texts = net::discovery::own_address_texts(interfaces, s.services->outbound_ip(), s.listener_port,
                                                   s.devices.tunnel_test);
    auto changed = s.devices.own_addresses.publish(std::move(texts), force);
    if (!changed) co_return;
    lifecycle::UiMessage msg{lifecycle::ui::OwnAddresses{std::move(*changed)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

asio::awaitable<void> report_status(CoreState& state, std::string text, std::uint8_t status) {
    lifecycle::UiMessage msg{lifecycle::ui::AddressStatus{std::move(text), status}};
    co_await lifecycle::send_ui(state, std::move(msg));
}

std::optional<TypedConnectFacts> typed_connect_facts(const CoreState& s) {
    const auto& request = s.devices.typed_connect;
    if (!request) return std::nullopt;
    TypedConnectFacts f;
    if (request->resolved) f.resolved_ip = request->resolved->address();
    f.port_named = request->port_named;
    f.found = request->peer.has_value();
    f.outcome_known = request->outcome.has_value();
    f.started = request->started;
    return f;
}

void note_typed_found(CoreState& s, const qc::Uuid& peer) {
    if (s.devices.typed_connect) s.devices.typed_connect->peer = peer;
}

asio::awaitable<void> connect_found_device(CoreState& s, qc::Uuid peer) {
    note_typed_found(s, peer);
    auto text = found_status_text(lifecycle::device_label(s.devices.rows, peer));
    co_await report_status(s, std::move(text), 0);
    co_await lifecycle::dial(s, peer, qc::DialIntent::Manual);
}

asio::awaitable<void> dial_remembered_addresses(CoreState& s) {
    const auto tick = s.devices.address_tick_count;
    if (tick % 3 != 0 && tick % 10 != 0) co_return;

    RememberedFacts f;
    f.tick_count = tick;
    f.discovery_running = s.devices.discovery.has_value();
    f.auto_connect = s.settings.auto_connect;
    for (const auto& [peer, handle] : s.pairing.sessions)
        if (auto it = s.devices.peer_addrs.find(peer); it != s.devices.peer_addrs.end()) f.live_ips.push_back(it->second);
    f.session_or_pairing = [&s](const qc::Uuid& u) { return s.pairing.sessions.contains(u) || s.pairing.pending.contains(u); };
    f.dial_in_flight = [&s](const qc::Uuid& u) { return s.devices.remembered_dials.contains(u); };
    f.row_state = [&s](const qc::Uuid& u) -> std::optional<lifecycle::DeviceState> {
        if (const auto* row = s.devices.rows.find(u)) return row->state;
        return std::nullopt;
    };
    f.lost_unexpectedly = [&s](const qc::Uuid& u) { return s.devices.lost_unexpectedly.contains(u); };
    f.suppressed = [&s](const qc::Uuid& u) { return s.devices.dial_suppressed.contains(u); };
    f.backing_off = [&s](const qc::Uuid& u) { return dial_guard::backing_off(s, u); };

    std::vector<RememberedDevice> trusted;
    trusted.reserve(s.devices.trust.devices.size());
    for (const auto& [uuid, device] : s.devices.trust.devices) trusted.push_back({uuid, device.addresses});

    const auto plan = plan_remembered(trusted, f);
    if (s.devices.discovery)
        for (const auto& ip : plan.probes) net::discovery::probe(*s.devices.discovery, ip);
    auto log = qc::log::get(log_target);
    for (const auto& d : plan.dials) {
        log->debug("dialing a remembered address uuid={} addr={} intent={}", d.uuid.to_string(),
                   fmt::format("{}:{}", d.addr.address().is_v6() ? "[" + d.addr.address().to_string() + "]"
                                                                 : d.addr.address().to_string(),
                               d.addr.port()),
                   lifecycle::intent_word(d.intent));
        s.devices.remembered_dials[d.uuid] = d.addr;
        lifecycle::spawn_outgoing(s, d.uuid, d.addr, d.intent);
    }
    co_return;
}

}  // namespace quillomare::app::core::address_connect

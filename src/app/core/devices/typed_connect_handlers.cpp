#include "app/core/devices/typed_connect.h"

#include "app/core/devices/address_connect.h"
#include "app/core/base/services.h"
#include "app/core/base/state.h"
#include "app/core/pairing/support.h"
#include "app/core/devices/lifecycle.h"
#include "app/sessions/address.h"
#include "app/sessions/dial_failure.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::typed_connect {
namespace {
namespace td = sessions::address::typed_dial;
qc::log::Logger log() { return qc::log::get(log_target); }
bool plain_v6(const asio::ip::address& ip) { return ip.is_v6() && !ip.to_v6().is_v4_mapped(); }
}  // namespace

// ------------------------------------------------------------------ the core's side

asio::awaitable<void> connect_address(CoreState& s, std::string raw) {
    auto parsed = address_connect::parse_typed_address(raw);
    if (!parsed) {
        co_await address_connect::report_status(s, std::move(parsed.error()), 2);
        co_return;
    }
    devices::TypedConnectRequest request;
    request.text = parsed->text;
    request.started = s.clock->now();
    request.port_named = parsed->port_named;
    s.devices.typed_connect = std::move(request);
    co_await address_connect::report_status(s, fmt::format("Looking for {}…", parsed->text), 0);
    s.tasks.spawn(s.executor,
                  address_connect::resolve_typed_address(parsed->host, parsed->port, parsed->text,
                                                         s.queues.events_tx,
                                                         s.devices.resolver ? s.devices.resolver
                                                                            : address_connect::system_resolver()));
}

asio::awaitable<void> on_address_resolved(CoreState& s, events::AddressResolved ev) {
    auto& pending = s.devices.typed_connect;
    if (!pending || pending->text != ev.text) co_return;
    if (auto* error = std::get_if<std::string>(&ev.result)) {
        log()->info("typed address did not resolve: {} text={}", *error, ev.text);
        pending.reset();
        co_await address_connect::report_status(
            s,
            fmt::format("No computer called \"{}\" was found. Type its address instead — Quillomare shows it on that "
                        "computer, under \"This computer\".",
                        ev.text),
            2);
        co_return;
    }
    const auto addr = std::get<asio::ip::tcp::endpoint>(ev.result);
    const auto interfaces = s.devices.interfaces ? s.devices.interfaces() : net::discovery::InterfaceList{};
    if (is_own_address(addr, s.listener_port, interfaces.value_or(net::discovery::InterfaceList{}))) {
        pending.reset();
        co_await address_connect::report_status(
            s, "That is this computer's own address — type the OTHER computer's address.", 2);
        co_return;
    }
    for (const auto& [peer, handle] : s.pairing.sessions) {
        (void)handle;
        auto it = s.devices.peer_addrs.find(peer);
        if (it == s.devices.peer_addrs.end() || it->second != addr.address()) continue;
        pending.reset();
        co_await address_connect::report_status(
            s, fmt::format("Already connected to {}.", lifecycle::device_label(s.devices.rows, peer)), 1);
        co_return;
    }
    pending->resolved = addr;
    log()->info("connecting to a typed address text={} addr={}", ev.text, sessions::endpoint_text(addr));
    if (s.devices.discovery) net::discovery::probe(*s.devices.discovery, addr.address());
    s.tasks.spawn_elsewhere(s.network,
                            sessions::address::dial_typed_address(addr, s.identity, support::local_intro(s),
                                                                  s.queues.events_tx, s.devices.dial_limits,
                                                                  s.session_home));
}

asio::awaitable<void> on_address_dial_result(CoreState& s, events::AddressDialResult ev) {
    auto& pending = s.devices.typed_connect;
    if (!pending || !pending->resolved || *pending->resolved != ev.addr) co_return;
    pending->outcome = ev.outcome;

    if (!pending->port_named) {
        for (const auto& [uuid, row] : s.devices.rows) {
            if (row.state == devices::DeviceState::Offline || !row.address) continue;
            if (row.address->address() != ev.addr.address()) continue;
            co_await address_connect::connect_found_device(s, uuid);
            co_return;
        }
    }

    bool via_vpn = false;
    if (std::holds_alternative<td::TimedOut>(ev.outcome) || std::holds_alternative<td::Unreachable>(ev.outcome)) {
        const auto local = route_source(ev.addr);
        const auto interfaces = s.devices.interfaces ? s.devices.interfaces() : net::discovery::InterfaceList{};
        via_vpn = on_tunnel_adapter(local, interfaces.value_or(net::discovery::InterfaceList{}),
                                    s.devices.tunnel_test ? s.devices.tunnel_test
                                                           : net::discovery::TunnelTest(net::discovery::system_tunnel_test));
    }
    const auto& own = s.devices.own_addresses.current();
    std::optional<std::string> own_first;
    if (!own.empty()) own_first = own.front();
    auto text = failure_text(ev.outcome, pending->text, own_first, via_vpn, plain_v6(ev.addr.address()));
    pending.reset();
    co_await address_connect::report_status(s, std::move(text), 2);
}

bool dialled_typed_address(const CoreState& s, bool initiated_by_us, const std::optional<asio::ip::address>& addr) {
    const auto& pending = s.devices.typed_connect;
    return initiated_by_us && addr && pending && pending->resolved && pending->resolved->address() == *addr;
}

void record_typed_dial(CoreState& s, const events::SessionUp& ev) {
    if (!dialled_typed_address(s, ev.initiated_by_us, ev.addr)) return;
    const auto& uuid = ev.intro.uuid;
    lifecycle::add_device_from_intro(s.devices.rows, ev.intro, qc::unix_ms(s.clock->wall_now()));
    auto* row = s.devices.rows.find(uuid);
    if (row && (!row->address || row->address->port() == 0)) row->address = *s.devices.typed_connect->resolved;
}

asio::awaitable<void> after_session_up(CoreState& s, const qc::Uuid& peer, bool initiated_by_us,
                                       const std::optional<asio::ip::address>& addr) {
    auto& pending = s.devices.typed_connect;
    if (!pending) co_return;
    const bool ours = dialled_typed_address(s, initiated_by_us, addr);
    if (!ours && pending->peer != peer) co_return;
    pending.reset();
    const auto label = lifecycle::device_label(s.devices.rows, peer);
    if (s.pairing.sessions.contains(peer)) {
        co_await address_connect::report_status(s, fmt::format("Connected to {}.", label), 1);
    } else if (s.pairing.pending.contains(peer)) {
        s.devices.typed_found = peer;
        co_await address_connect::report_status(
            s, fmt::format("Found {}. Check that both screens show the same code, then confirm.", label), 1);
    } else {
        co_await address_connect::report_status(
            s, fmt::format("{} answered, but the link was not kept — see the message above.", label), 2);
    }
}

asio::awaitable<void> pairing_settled(CoreState& s, const qc::Uuid& peer, bool paired) {
    if (s.devices.typed_found != peer) co_return;
    s.devices.typed_found.reset();
    // A newer attempt owns the status line now.
    if (s.devices.typed_connect) co_return;
    const auto label = lifecycle::device_label(s.devices.rows, peer);
    if (paired)
        co_await address_connect::report_status(s, fmt::format("Connected to {}.", label), 1);
    else
        co_await address_connect::report_status(s, fmt::format("Not paired with {}: the code was not confirmed.", label), 2);
}

}  // namespace quillomare::app::core::typed_connect

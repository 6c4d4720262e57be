#pragma once
// devices::Table: the core's part of its state that knows the other computers: the device
// rows and the trust store, what discovery is started with, the dial policy, the remembered
// and typed addresses, and the local-network gate.

#include "app/core/devices/address_connect.h"
#include "app/core/devices/devices.h"
#include "app/core/devices/dial_guard.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/typed_connect.h"
#include "app/sessions/address.h"
#include "app/trust_store.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/discovery/discovery.h"
#include "net/discovery/interfaces.h"
#include "net/discovery/lan_addresses.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>

namespace quillomare::app::core::devices {

// The local-network gate, on platforms that can forbid the program the local network.
struct NetworkGate {
    std::uint8_t gate = 0;     // 0 unknown, 1 probing, 2 suspected, 3 blocked, 4 open
    std::uint8_t verdict = 0;  // the platform's own verdict: 0 none, 1, 2
    qc::MonoTime gate_changed_at{};
    bool touch_decides = false;
};

struct Table {
    DeviceTable rows;
    trust_store::TrustStore trust;

    // dial policy
    dial_guard::BackoffMap dial_backoff;
    std::set<qc::Uuid> dial_suppressed;
    std::set<qc::Uuid> lost_unexpectedly;
    std::unordered_map<qc::Uuid, asio::ip::address> peer_addrs;
    std::unordered_map<qc::Uuid, asio::ip::tcp::endpoint> remembered_dials;

    std::optional<net::discovery::Discovery> discovery;  // while discovery runs
    std::optional<asio::ip::address> lan_address;
    // what discovery is started with; the pacing of the device lists that what it hears causes
    net::discovery::StartOptions discovery_options;
    lifecycle::ListPacer device_list_pacer;
    lifecycle::DialStarter dial_starter;  // empty: real outgoing sessions

    // the pending connect-by-address request
    std::optional<typed_connect::Request> typed_connect;
    address_connect::Resolver resolver = address_connect::system_resolver();
    net::discovery::InterfaceSource interfaces = net::discovery::system_interfaces;
    net::discovery::TunnelTest tunnel_test = net::discovery::system_tunnel_test;
    net::discovery::OwnAddressList own_addresses;
    sessions::address::TypedDialLimits dial_limits;
    // housekeeping passes that reached the address duties
    std::uint32_t address_tick_count = 0;

    NetworkGate network;
};

}  // namespace quillomare::app::core::devices

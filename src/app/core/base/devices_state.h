#pragma once
// devices::Table: the core's part of its state that knows the other computers: the device
// rows and the trust store, what discovery is started with, the dial policy, the remembered
// and typed addresses, and the local-network gate.

#include "app/core/base/devices.h"
#include "app/sessions/address.h"
#include "app/trust_store.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/discovery/discovery.h"
#include "net/discovery/interfaces.h"
#include "net/discovery/lan_addresses.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace quillomare::app::core::devices {

namespace qc = quillomare::core;

// A device's back-off after failed automatic dials (see dial_guard).
struct Backoff {
    qc::MonoTime deadline{};
    std::uint32_t failures = 0;
    friend bool operator==(const Backoff&, const Backoff&) = default;
};

using BackoffMap = std::unordered_map<qc::Uuid, Backoff>;

// Paces the device lists that discovery reports cause, so that a flood of announcements
// cannot flood the UI: a burst of `burst` lists goes out at once, then one more per
// `interval`; a change that finds no token is left pending for `flush`.
class ListPacer {
public:
    static constexpr std::size_t default_burst = 8;
    static constexpr std::chrono::milliseconds default_interval{500};

    explicit ListPacer(std::size_t burst = default_burst, std::chrono::milliseconds interval = default_interval)
        : burst_(burst), interval_(interval), tokens_(burst) {}

    // A change wants the list sent now: true when it may be; false leaves it pending.
    bool take(qc::MonoTime now);
    // Whether a pending change may be sent now (and takes the token when so).
    bool flush(qc::MonoTime now);
    bool pending() const { return pending_; }
    // Any list sent for another reason carries the pending change too.
    void sent() { pending_ = false; }

private:
    void refill(qc::MonoTime now);

    std::size_t burst_;
    std::chrono::milliseconds interval_;
    std::size_t tokens_;
    std::optional<qc::MonoTime> last_refill_;
    bool pending_ = false;
};

// What starts an outgoing session; empty: the session task of the network layer. A test
// puts a recorder here.
using DialStarter = std::function<void(const qc::Uuid& peer, const SocketAddress& addr, qc::DialIntent intent)>;

// A name lookup (the system's, or a test's): the addresses of `host` at `port` in the resolver's
// order, or its error text. It may take as long as it likes; the lookup stops waiting.
using Resolver = std::function<asio::awaitable<std::expected<std::vector<asio::ip::tcp::endpoint>, std::string>>(
    std::string host, std::uint16_t port)>;

// The pending connect-by-address request.
struct TypedConnectRequest {
    std::string text;  // trimmed
    std::optional<sessions::address::TypedDialProblem> outcome;
    qc::MonoTime started{};
    std::optional<asio::ip::tcp::endpoint> resolved;
    std::optional<qc::Uuid> peer;
    bool port_named = false;
};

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
    BackoffMap dial_backoff;
    std::set<qc::Uuid> dial_suppressed;
    std::set<qc::Uuid> lost_unexpectedly;
    std::unordered_map<qc::Uuid, asio::ip::address> peer_addrs;
    std::unordered_map<qc::Uuid, asio::ip::tcp::endpoint> remembered_dials;

    std::optional<net::discovery::Discovery> discovery;  // while discovery runs
    std::optional<asio::ip::address> lan_address;
    // what discovery is started with; the pacing of the device lists that what it hears causes
    net::discovery::StartOptions discovery_options;
    ListPacer device_list_pacer;
    DialStarter dial_starter;  // empty: real outgoing sessions

    // the pending connect-by-address request
    std::optional<TypedConnectRequest> typed_connect;
    // The computer a typed address found, whose pairing code waits to be confirmed: its
    // status line says so until the pairing is settled one way or the other.
    std::optional<qc::Uuid> typed_found;
    Resolver resolver;  // empty: the system's (address_connect::system_resolver)
    net::discovery::InterfaceSource interfaces = net::discovery::system_interfaces;
    net::discovery::TunnelTest tunnel_test = net::discovery::system_tunnel_test;
    net::discovery::OwnAddressList own_addresses;
    sessions::address::TypedDialLimits dial_limits;
    // housekeeping passes that reached the address duties
    std::uint32_t address_tick_count = 0;

    NetworkGate network;
};

}  // namespace quillomare::app::core::devices

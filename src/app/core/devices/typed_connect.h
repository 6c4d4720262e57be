#pragma once
// The pending connect-by-address request: from the text the user typed, through its name
// lookup and dial, to the one status line that ends it.

#include "app/core/base/devices_state.h"
#include "app/core/base/events.h"
#include "app/sessions/address.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "net/discovery/interfaces.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::typed_connect {

namespace qc = quillomare::core;
using sessions::address::TypedDialProblem;

inline constexpr std::string_view log_target = "quillomare_app::core::address_connect";


// --- pure pieces ----------------------------------------------------------------------

// The resolved address is this computer's own listener: an unspecified or loopback IP, or
// one of this computer's interface addresses, at the listener's port.
bool is_own_address(const asio::ip::tcp::endpoint& addr, std::uint16_t listener_port,
                    const net::discovery::InterfaceList& interfaces);

// Whether the interface that owns `local` is a VPN or tunnel adapter; false without one.
bool on_tunnel_adapter(const std::optional<asio::ip::address>& local, const net::discovery::InterfaceList& interfaces,
                       const net::discovery::TunnelTest& is_tunnel);

// What the failed dial of `typed` tells the user. `own_first` is this computer's first own
// address; `via_vpn` the VPN check's answer (asked only for time-outs and unreachable
// hosts); `ipv6` that the dialled address is IPv6, which this program's listeners never
// accept.
std::string failure_text(const TypedDialProblem& outcome, std::string_view typed,
                         const std::optional<std::string>& own_first, bool via_vpn, bool ipv6);

// The local address the system would route `to` from (a connected UDP socket; nothing is
// sent); none without a route.
std::optional<asio::ip::address> route_source(const asio::ip::tcp::endpoint& to);

// --- the core's side --------------------------------------------------------------------

// ConnectAddress: checks the text and starts the lookup, or reports why not.
asio::awaitable<void> connect_address(CoreState& state, std::string text);

asio::awaitable<void> on_address_resolved(CoreState& state, events::AddressResolved event);
asio::awaitable<void> on_address_dial_result(CoreState& state, events::AddressDialResult event);

// After the pairing gate ran for a new session of `peer`: the pending request it answers
// (this computer dialled its resolved address, or it already knows the peer) is reported.
asio::awaitable<void> after_session_up(CoreState& state, const qc::Uuid& peer, bool initiated_by_us,
                                       const std::optional<asio::ip::address>& addr);

// The pairing of `peer` was settled (`paired`, or rejected, abandoned or expired): when a
// typed address found it, the status line that asked to confirm the code is replaced.
asio::awaitable<void> pairing_settled(CoreState& state, const qc::Uuid& peer, bool paired);

// Whether a new session is the one this computer dialled at the request's resolved address.
bool dialled_typed_address(const CoreState& state, bool initiated_by_us,
                           const std::optional<asio::ip::address>& addr);

// Before the gate: a device reached by a typed address gets a row (from its greeting) that
// keeps the dialled port.
void record_typed_dial(CoreState& state, const events::SessionUp& event);

}  // namespace quillomare::app::core::typed_connect

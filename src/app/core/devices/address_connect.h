#pragma once
// Reaching devices by address: a typed address that turns out to be a known device, and
// the remembered addresses of trusted devices that discovery does not hear.

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/base/devices_state.h"
#include "app/core/base/events.h"
#include "app/core/devices/lifecycle.h"
#include "core/clock.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::address_connect {

namespace qc = quillomare::core;
using lifecycle::SocketAddress;

inline constexpr std::string_view log_target = "quillomare_app::core::address_connect";

// "a.b.c.d:port" or "[v6]:port"; nothing else (no host names, no blanks).
std::optional<SocketAddress> parse_socket_address(std::string_view text);

// What a pending connect-by-address request knows, as the discovery hook reads it.
struct TypedConnectFacts {
    std::optional<asio::ip::address> resolved_ip;  // none until the text resolved
    bool port_named = false;                        // the typed text named a port
    bool found = false;                             // the request already knows its device
    bool outcome_known = false;                     // its own dial has reported back
    qc::MonoTime started{};
};

// A device heard at `heard_ip` is what the request was looking for: the typed text named no
// port, the request's own dial has reported and found nothing, the IPs match, and the
// request began less than 15 s ago.
bool typed_connect_found_by(const TypedConnectFacts& request, const asio::ip::address& heard_ip, qc::MonoTime now);

// The working status shown while a found device is dialled.
std::string found_status_text(std::string_view label);

// A trusted device and the addresses where it was last reached, newest first.
struct RememberedDevice {
    qc::Uuid uuid{};
    std::vector<std::string> addresses;
};

// What the duty reads of the core state.
struct RememberedFacts {
    std::uint32_t tick_count = 0;  // already incremented by this tick
    bool discovery_running = false;
    bool auto_connect = false;
    std::vector<asio::ip::address> live_ips;                 // addresses of live sessions' peers
    std::function<bool(const qc::Uuid&)> session_or_pairing;  // a live session or a pending pairing
    std::function<bool(const qc::Uuid&)> dial_in_flight;      // held in remembered_dials
    std::function<std::optional<lifecycle::DeviceState>(const qc::Uuid&)> row_state;
    std::function<bool(const qc::Uuid&)> lost_unexpectedly;
    std::function<bool(const qc::Uuid&)> suppressed;
    std::function<bool(const qc::Uuid&)> backing_off;
};

struct RememberedDial {
    qc::Uuid uuid{};
    SocketAddress addr;
    qc::DialIntent intent = qc::DialIntent::Auto;
    friend bool operator==(const RememberedDial&, const RememberedDial&) = default;
};

struct RememberedPlan {
    std::vector<asio::ip::address> probes;
    std::vector<RememberedDial> dials;
};

// Every third tick the addresses of trusted devices that have no session, no pairing, no
// dial in flight and no row that discovery keeps fresh are probed; every tenth tick such
// devices are dialled there, when they may be dialled automatically. At most one dial per
// device per tick.
RememberedPlan plan_remembered(const std::vector<RememberedDevice>& trusted, const RememberedFacts& facts);

// --- connecting to a typed address -------------------------------------------------------

inline constexpr std::uint16_t default_session_port = 41420;

// The connect-by-address dialog's text, split and checked.
struct TypedAddress {
    std::string text;  // trimmed, as the user wrote it
    std::string host;
    std::uint16_t port = default_session_port;
    bool port_named = false;  // "host:port" or "[host]:port"
    friend bool operator==(const TypedAddress&, const TypedAddress&) = default;
};

// The split, or the status text of the failure (shown with the failed state).
std::expected<TypedAddress, std::string> parse_typed_address(std::string_view text);

using devices::Resolver;

// The system's name lookup (what an empty Resolver in the core's state stands for).
Resolver system_resolver();

inline constexpr std::chrono::seconds lookup_limit{5};

// The first IPv4 address, else the first of any family; "no address" for an empty list.
std::expected<asio::ip::tcp::endpoint, std::string> choose_address(const std::vector<asio::ip::tcp::endpoint>& found);

// The name lookup task: sends exactly one AddressResolved carrying `text` unchanged, and
// ends. Neither the host nor the text is logged.
asio::awaitable<void> resolve_typed_address(std::string host, std::uint16_t port, std::string text,
                                            events::Sender events, Resolver resolver = system_resolver(),
                                            std::chrono::nanoseconds limit = lookup_limit);

// Sends this computer's addresses (the ones the other computer may type) when they changed
// since the last list sent, or when `force`.
asio::awaitable<void> publish_own_addresses(CoreState& state, bool force = false);

// Puts a status line on the connect-by-address page: state 0 working, 1 done, 2 failed.
asio::awaitable<void> report_status(CoreState& state, std::string text, std::uint8_t status);

// --- on the core task -------------------------------------------------------------------

// The pending connect-by-address request as the discovery hook reads it; none while there
// is no request.
std::optional<TypedConnectFacts> typed_connect_facts(const CoreState& state);
// Records in the pending request that its device was found.
void note_typed_found(CoreState& state, const qc::Uuid& peer);

// A typed address turned out to be a device of the table: say so and dial it (manual).
asio::awaitable<void> connect_found_device(CoreState& state, qc::Uuid peer);

// The housekeeping duty: probes and dials of trusted devices at their remembered
// addresses (after the tick has counted itself in `tick_count`).
asio::awaitable<void> dial_remembered_addresses(CoreState& state);

}  // namespace quillomare::app::core::address_connect

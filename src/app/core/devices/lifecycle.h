#pragma once
// What the core does with its device table: row states, the merge of what discovery hears,
// the rows of the device list, automatic dials, and session rotation.
//
// A discovery report can come from anyone: it never moves the address of a row whose
// session is under way, and the device lists that discovery causes are paced.

#include "app/core/base/devices.h"
#include "app/core/base/devices_state.h"
#include "net/discovery/event.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/edge.h"
#include "core/place.h"
#include "core/protocol/packet.h"
#include "core/uuid.h"
#include "net/intro.h"

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::lifecycle {

namespace qc = quillomare::core;

inline constexpr std::string_view log_target = "quillomare_app::core::lifecycle";

using devices::DeviceState;
using devices::DeviceTable;
using devices::DeviceView;
using devices::DiscoveredDevice;
using devices::SocketAddress;
using devices::max_untrusted_rows;
using devices::session_under_way;
using devices::DialStarter;
using devices::ListPacer;

// Sets the row's state; true when the row exists and its state changed.
bool set_device_state(DeviceTable& table, const qc::Uuid& uuid, DeviceState state);

// The merge rule: a new UUID is inserted; a known one takes the new last-heard time and
// address (the address only while no session is under way), a changed name, and returns
// from `Offline` to `Discovered`. True when the change shows in the list. A new untrusted
// row that finds the table full and nothing to evict is dropped (false).
bool merge_device(DeviceTable& table, DiscoveredDevice row);

// A row from a peer's greeting, when the table has none for it: no address, not trusted,
// `Discovered`, heard `now_ms`. An existing row is left as it is.
void add_device_from_intro(DeviceTable& table, std::string_view name, std::string_view version, qc::OsKind os,
                           const qc::Uuid& uuid, std::uint64_t now_ms);
// The same from a checked greeting; its version text is cleaned like other peer text.
void add_device_from_intro(DeviceTable& table, const net::PeerIntro& intro, std::uint64_t now_ms);

void set_trusted(DeviceTable& table, const qc::Uuid& uuid, bool trusted);

// The row's name, else "the other computer".
std::string device_label(const DeviceTable& table, const qc::Uuid& uuid);

// Rows that are `Discovered` or `Reconnecting` and silent for more than 10,000 ms become
// `Offline`; true when any did.
inline constexpr std::uint64_t offline_after_ms = 10'000;
bool mark_silent_offline(DeviceTable& table, std::uint64_t now_ms);

// --- device rows ------------------------------------------------------------------------

// What a row of the list needs besides the table.
struct RowContext {
    qc::Uuid own_uuid{};
    const qc::Config* settings = nullptr;  // per-device settings and the arrangement
    std::optional<qc::Uuid> extend_peer;
    // The machines the arrangement counts (`arrangement::present_machines`).
    const std::set<qc::Uuid>* present = nullptr;
    // Whether a control session with the peer is live.
    std::function<bool(const qc::Uuid&)> has_session;
    // The note about the peer's build; asked only for peers with a live session.
    std::function<std::optional<std::string>(const qc::Uuid&)> version_note;
};

std::vector<DeviceView> build_rows(const DeviceTable& table, const RowContext& ctx);

// --- discovery --------------------------------------------------------------------------

// The row a discovery report makes, before merging.
DiscoveredDevice row_from_discovery(std::string_view name, std::string_view os_word, std::string_view version,
                                    const qc::Uuid& uuid, const asio::ip::address& ip, std::uint16_t session_port,
                                    std::uint64_t now_ms, bool trusted);

// What decides an automatic dial of a device just heard.
struct AutoDialFacts {
    bool lost_unexpectedly = false;
    bool auto_connect = false;
    bool trusted = false;  // in the trust store
    bool suppressed = false;
    bool backing_off = false;
    bool session_live = false;
    bool pairing_pending = false;
    std::optional<DeviceState> state;  // none when the table has no row
};

// The intent to dial with, or none when no automatic dial is due.
std::optional<qc::DialIntent> auto_dial_intent(const AutoDialFacts& f);


// --- session rotation -------------------------------------------------------------------

inline constexpr std::chrono::seconds rotate_after{3600};
inline constexpr std::string_view rotate_reason = "rotating aged session to fresh keys (S5)";

struct LiveSession {
    qc::Uuid peer{};
    qc::MonoTime started{};
};

// The sessions to redial with fresh keys, in the given order: older than one hour, only on
// the side with the smaller UUID, and only when the peer is idle towards this computer.
std::vector<qc::Uuid> sessions_to_rotate(const qc::Uuid& own, const std::vector<LiveSession>& sessions,
                                         qc::MonoTime now, const std::function<bool(const qc::Uuid&)>& idle);

// "manual", "auto" or "recover", as log lines show an intent.
std::string_view intent_word(qc::DialIntent intent);

// --- what the core does with them -------------------------------------------------------

// Builds the rows and sends them as `Devices`, waiting for room in the UI queue.
asio::awaitable<void> push_devices(CoreState& state);

// Sends the list a paced discovery change left pending, once the pacing allows (the
// housekeeping tick calls this).
asio::awaitable<void> flush_devices(CoreState& state);

// One computer heard by discovery: the typed-address hook, the merge, and the automatic
// dial of a trusted device.
asio::awaitable<void> on_discovery_event(CoreState& state, net::discovery::DiscoveryEvent event);

// Starts an outgoing session to a device of the table, or tells the UI why not.
asio::awaitable<void> dial(CoreState& state, qc::Uuid peer, qc::DialIntent intent);

// Starts discovery unless it runs; adds the mock rows when QUILLOMARE_MOCK_DEVICES is set.
asio::awaitable<void> start_discovery(CoreState& state);
// Stops discovery when it runs.
void stop_discovery(CoreState& state);

// Starts the outgoing session task to `addr`; its outcome comes back as a core event.
void spawn_outgoing(CoreState& state, const qc::Uuid& peer, const SocketAddress& addr, qc::DialIntent intent);

}  // namespace quillomare::app::core::lifecycle

#pragma once
// Starting and stopping discovery: the UDP task, the mDNS registration and its browse task,
// the probe queue, and the mock devices used for demonstrations.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include "core/env.h"
#include "core/uuid.h"
#include "net/discovery/event.h"
#include "net/discovery/mdns/responder.h"
#include "net/discovery/records.h"
#include "net/discovery/task.h"
#include "net/discovery/udp.h"
#include "net/error.h"

namespace quillomare::net::discovery {

inline constexpr std::string_view service_type = "_quillomare._tcp.local.";

// The running discovery; the core holds it while discovery runs and hands it to `stop`.
struct Discovery {
    std::unique_ptr<mdns::Responder> responder;  // none when mDNS did not start
    Task udp_task;
    Task browse_task;  // empty when mDNS did not start
    std::shared_ptr<ProbeChannel> probes;
    std::optional<NetError> mdns_error;  // why mDNS is not running (the discovery kind)
};

struct StartOptions {
    UdpOptions udp;
    mdns::ResponderOptions mdns;
};

// This computer's record: its OS word and version text, the given name and listener port.
Announcement own_announcement(const core::Uuid& uuid, std::string device_name, std::uint16_t session_port);

// The record registered for `own`: instance and host named by the UUID text.
mdns::ServiceInfo service_record(const Announcement& own);

// Spawns the UDP task (always) and starts mDNS (registration, browse, browse task); when
// mDNS fails it logs "mDNS unavailable, continuing with UDP broadcast only: {}" and the
// handle runs UDP alone. Call from the runtime's executor.
Discovery start(const asio::any_io_executor& executor, const Announcement& own, const EventSink& events,
                StartOptions options = {});

// Aborts the tasks, asks the responder to say goodbye and exit (not awaited), drops the
// probe queue. The handle is empty afterwards.
void stop(Discovery& discovery);

// Queues an address for the UDP task to probe; dropped when that queue is closed.
void probe(const Discovery& discovery, const asio::ip::address& ip);

// The event for one resolved service, or none: no or bad TXT "uuid", the own UUID, or no
// usable IPv4 address.
std::optional<DiscoveryEvent> event_from_resolved(const mdns::ResolvedService& service, const core::Uuid& own);

// Reports resolved services until the browse channel or the core's queue closes.
asio::awaitable<void> browse_mdns(std::shared_ptr<mdns::BrowseChannel> browse, core::Uuid own, EventSink events);

// ---- mock devices (QUILLOMARE_MOCK_DEVICES) ------------------------------------------------

enum class MockState : std::uint8_t { Discovered, Connected, Offline };

struct MockDevice {
    std::string name;
    std::string host_label;  // the name in lower case, spaces as "-"
    std::string os;
    std::string version;
    core::Uuid uuid;  // new (version 4) at every call
    MockState state;
    bool trusted;
};

// True when QUILLOMARE_MOCK_DEVICES is set, to any value (even empty).
bool mock_devices_enabled(const core::Environment& env = core::process_environment());
// The eleven demonstration rows, with fresh UUIDs.
std::vector<MockDevice> mock_devices();

}  // namespace quillomare::net::discovery

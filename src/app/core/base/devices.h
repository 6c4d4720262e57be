#pragma once
// The core's table of the computers it knows of in this run (heard by discovery, connected
// to it, or mock rows), the state of each, and a row of the device list.
//
// Discovery is unauthenticated: anyone on the network can announce any UUID, name and
// address, so the table keeps at most `max_untrusted_rows` rows of devices that are not
// trusted.

#include <asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/config.h"
#include "core/os_kind.h"
#include "core/uuid.h"

namespace quillomare::app::core::devices {

namespace qc = quillomare::core;

enum class DeviceState : std::uint8_t {
    Discovered = 0,
    Connecting = 1,
    Authenticating = 2,
    Connected = 3,
    Reconnecting = 4,
    Offline = 5,
};

std::string_view to_string(DeviceState state);

// A dial, a pairing or a session is under way.
constexpr bool session_under_way(DeviceState s) {
    return s == DeviceState::Connecting || s == DeviceState::Authenticating || s == DeviceState::Connected;
}

using SocketAddress = asio::ip::tcp::endpoint;

struct DiscoveredDevice {
    std::string name;
    std::string host_label;  // empty for real devices
    std::string version;
    std::optional<SocketAddress> address;  // the heard IP with the announced session port
    qc::Uuid uuid{};
    std::uint64_t last_heard_ms = 0;  // Unix ms
    bool trusted = false;
    qc::OsKind os = qc::OsKind::Other;
    DeviceState state = DeviceState::Discovered;

    friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// Rows of devices that are not trusted, at most. Trusted rows are bounded by the trust store.
inline constexpr std::size_t max_untrusted_rows = 256;

// The device table: rows by UUID. Rows live for the run, except that an untrusted row may
// make room for a newer one once the table holds `max_untrusted_rows` of them.
class DeviceTable {
public:
    using Map = std::unordered_map<qc::Uuid, DiscoveredDevice>;

    explicit DeviceTable(std::size_t untrusted_cap = max_untrusted_rows) : untrusted_cap_(untrusted_cap) {}

    DiscoveredDevice* find(const qc::Uuid& uuid);
    const DiscoveredDevice* find(const qc::Uuid& uuid) const;
    bool contains(const qc::Uuid& uuid) const { return rows_.contains(uuid); }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::size_t untrusted_count() const;

    Map::const_iterator begin() const { return rows_.begin(); }
    Map::const_iterator end() const { return rows_.end(); }
    Map::iterator begin() { return rows_.begin(); }
    Map::iterator end() { return rows_.end(); }

    // Adds a row for a UUID not in the table. A trusted row is always added. An untrusted row
    // at the cap first evicts the untrusted `Offline` row heard longest ago; when there is
    // none it is added only if `force` (a greeting, which a pairing needs a row for), and
    // then evicts the oldest untrusted `Discovered` row if there is one. Returns false when
    // the row was not added.
    bool insert(DiscoveredDevice row, bool force = false);

    // Keeps the untrusted count in step when a row's trusted flag changes.
    void set_trusted(const qc::Uuid& uuid, bool trusted);

private:
    bool evict_oldest_untrusted(DeviceState state);

    Map rows_;
    std::size_t untrusted_cap_;
    std::size_t untrusted_ = 0;
};

// One row of the device list shown by the UI.
struct DeviceView {
    DiscoveredDevice device;
    std::optional<std::string> version_note;
    qc::DeviceSettings settings;
    bool placed = false;
    std::uint8_t touching_side = 4;  // 0 left, 1 right, 2 top, 3 bottom, 4 none
    bool extending = false;
    // Counted by the arrangement: the editor snaps against exactly the screens the core does.
    bool present = false;

    friend bool operator==(const DeviceView&, const DeviceView&) = default;
};

}  // namespace quillomare::app::core::devices

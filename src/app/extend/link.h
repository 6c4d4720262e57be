#pragma once
// The kind of link a video connection runs over on this side (wired, wifi or not known), as
// both ends report it in their statistics and session summaries.

#include "core/protocol/packet.h"
#include "net/adapters.h"

#include <asio/ip/address.hpp>

#include <filesystem>
#include <optional>

namespace quillomare::app::extend::link {

namespace qc = quillomare::core;

// Loopback and unspecified addresses, an address no adapter holds and a failed lookup give
// Unknown. Otherwise the adapter's entry under `sysfs_net` (normally /sys/class/net) says:
// a wireless one ("wireless" or "phy80211" beside it) is Wifi, an Ethernet one backed by a
// device (a real network card; veth pairs and bridges have none) is Wired.
qc::LinkKind link_kind(const std::optional<asio::ip::address>& local,
                         const std::filesystem::path& sysfs_net = "/sys/class/net",
                         const net::adapters::AdapterSource& source = net::adapters::system_adapter_addresses);

}  // namespace quillomare::app::extend::link

#pragma once
// The core's hold on the web bridge: started on the LAN address with a fresh PIN, restarted
// when that address changes, stopped when switched off, and its state shown in the UI. The
// server itself is net::web_bridge; the core reaches it only by stopping it.

#include "app/core/base/sources.h"

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <optional>
#include <string_view>

namespace quillomare::app::core {
struct CoreState;
}

namespace quillomare::app::core::bridge {

inline constexpr std::string_view log_target = "quillomare_app::core::bridge";

// Brings the server in line with the `web_bridge` setting and `lan_ip`. Never fails towards
// the caller: a failed start is shown to the user and tried again at the next call.
asio::awaitable<void> restart_web_bridge(CoreState& state, std::optional<asio::ip::address> lan_ip);

// UiMessage::WebBridge with the bridge's state (empty address and PIN while stopped).
asio::awaitable<void> send_bridge_status(CoreState& state);

// Stops a running server and returns once its port is free again.
asio::awaitable<void> stop_bridge(CoreState& state);

bool running(const CoreState& state);

// What the running server reports: uploads as transfer rows of the web bridge's
// pseudo-device (and a notification once a file landed), a text onto the clipboard, and the
// PIN lock as a hint.
asio::awaitable<void> on_bridge_event(CoreState& state, BridgeEvent event);

// Whether `ip` belongs to a VPN or tunnel adapter; false without an address.
bool vpn_adapter_present(const std::optional<asio::ip::address>& ip);

}  // namespace quillomare::app::core::bridge

#pragma once
// bridge::State: the core's part of its state for its hold on the web bridge.

#include "core/watch.h"
#include "net/web_bridge/web_bridge.h"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace quillomare::app::core::bridge {

struct State {
    std::optional<net::web_bridge::WebBridge> server;  // present while the server runs
    std::optional<asio::ip::address> bridge_ip;    // the address the running server was started on
    std::string bridge_pin;                        // drawn anew at every start attempt
    quillomare::core::Watch<net::web_bridge::SpaceInfo> space;  // the drop folder's free space, read by the server
    // uploads shown as transfers: upload name -> transfer id
    std::map<std::string, std::uint64_t> uploads;
};

}  // namespace quillomare::app::core::bridge

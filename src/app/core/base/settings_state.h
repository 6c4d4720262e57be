#pragma once
// The core's parts of its state for the settings concern: the setup checklist
// (setup_checklist::State) and the hold on the web bridge (bridge::State).

#include "app/core/base/ui_message.h"
#include "core/watch.h"
#include "net/web_bridge/web_bridge.h"
#include "platform/setup.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::app::core::setup_checklist {

struct State {
    std::shared_ptr<platform::setup::SetupPlatform> setup = platform::setup::system_setup();
    std::vector<lifecycle::SetupItem> rows_sent;
    std::uint32_t tick_count = 0;  // housekeeping passes that reached the checklist duties
};

}  // namespace quillomare::app::core::setup_checklist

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

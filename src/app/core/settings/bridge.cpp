#include "app/core/settings/bridge.h"

#include "app/core/loop/state.h"
#include "core/log.h"

namespace quillomare::app::core::bridge {

bool running(const CoreState& s) { return s.bridge.host && s.bridge.host->running(); }

asio::awaitable<void> restart_web_bridge(CoreState& s, std::optional<asio::ip::address> lan) {
    auto log = qc::log::get(log_target);
    auto& host = s.bridge.host;
    if (!host) co_return;
    if (!s.settings.web_bridge) {
        if (host->running()) host->stop();
    } else if (!lan) {
        if (!host->running()) log->info("web bridge waiting for a LAN address");
    } else if (!host->running()) {
        host->start(s, *lan);
    } else if (host->started_on() != lan) {
        log->info("LAN IP changed — restarting the web bridge");
        host->stop();
        host->start(s, *lan);
    }
    co_await send_bridge_status(s);
}

asio::awaitable<void> send_bridge_status(CoreState& s) {
    BridgeStatus st;
    if (s.bridge.host) st = s.bridge.host->status();
    lifecycle::UiMessage msg{lifecycle::ui::WebBridge{st.address, st.pin, st.running, st.vpn_warning}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

}  // namespace quillomare::app::core::bridge

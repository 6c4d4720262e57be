#include "app/core/devices/net_probe.h"
#include "app/core/base/state.h"

#include "app/core/devices/lifecycle.h"
#include "app/core/base/services.h"
#include "app/core/settings/setup_checklist.h"
#include "app/sessions/dial_failure.h"
#include "core/log.h"

#include <fmt/format.h>

namespace quillomare::app::core::net_probe {
namespace {

constexpr std::string_view settings_path =
    "In System Settings › Privacy & Security › Local Network, turn on Quillomare. Already on? Restart this Mac — "
    "macOS can keep blocking after an update.";

asio::awaitable<void> recreate_discovery(CoreState& s, qc::log::Logger& log) {
    if (!s.devices.discovery) co_return;
    log->info("local network access changed — re-creating discovery sockets");
    lifecycle::stop_discovery(s);
    co_await lifecycle::start_discovery(s);
}

}  // namespace

asio::awaitable<void> on_probe_report(CoreState& s, ProbeReport r) {
    auto& c = s.devices.network;
    if (c.gate != 1) co_return;
    auto log = qc::log::get(log_target);
    const auto addr = sessions::endpoint_text(r.addr);
    const auto now = s.clock->now();
    if (!r.answered) {
        c.touch_decides = true;
        c.gate = c.verdict == 0 ? 0 : c.verdict == 1 ? 2 : 3;
        c.gate_changed_at = now;
        log->info("no Local Network verdict from Network.framework — the peer touch decides addr={} ms={}", addr, r.ms);
        co_return;
    }
    if (r.refused) {
        if (c.verdict == 0) {
            c.gate = 2;
            c.gate_changed_at = now;
            log->warn(
                "outbound dial denied instantly — suspecting the macOS Local Network gate, re-probing in 15 s (a "
                "consent prompt may be up) addr={} ms={}",
                addr, r.ms);
        } else if (c.verdict == 1) {
            c.gate = 3;
            c.gate_changed_at = now;
            log->error("macOS Local Network gate CONFIRMED blocking (ADR-136/244) addr={}", addr);
            s.services->show_notification(
                "Quillomare", "macOS isn't letting Quillomare use your local network. Open Quillomare's Setup to fix it.");
            lifecycle::UiMessage hint{lifecycle::ui::Hint{fmt::format(
                "macOS isn't letting Quillomare use your local network, so this Mac can't find or reach your other "
                "computers. {} (Checked {}: denied.)",
                settings_path, addr)}};
            co_await lifecycle::send_ui(s, std::move(hint));
            co_await setup_checklist::push_setup_items(s);
        } else {
            c.gate = 3;
            c.gate_changed_at = now;
        }
        co_return;
    }
    c.gate = 4;
    if (c.verdict == 0) {
        log->debug("outbound local-network touch got through addr={} ms={}", addr, r.ms);
        co_return;
    }
    co_await recreate_discovery(s, log);
    if (c.verdict == 2) {
        log->info("local network access recovered addr={}", addr);
        s.services->show_notification("Quillomare",
                                      "Local network access is back — connections to your other computers work again.");
        co_await setup_checklist::push_setup_items(s);
    }
}

}  // namespace quillomare::app::core::net_probe

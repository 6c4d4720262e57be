#include "app/core/loop/housekeeping.h"

#include "app/core/extend/extend_setup.h"

#include "app/core/clipboard/clipboard.h"
#include "app/core/transfers/dragdrop.h"

#include "app/core/devices/address_connect.h"
#include "app/core/arrangement/arrangement.h"
#include "app/core/settings/bridge.h"
#include "app/core/input/control.h"
#include "app/core/input/control_follow_focus.h"
#include "app/core/input/hotkeys.h"
#include "app/core/devices/lifecycle.h"
#include "app/core/devices/lifecycle_rotation.h"
#include "app/core/pairing/pairing.h"
#include "app/core/base/services.h"
#include "app/core/service/updates.h"
#include "app/core/settings/setup_checklist.h"
#include "app/core/base/state.h"
#include "app/core/transfers/transfers_handling.h"
#include "core/log.h"

#include <algorithm>

namespace quillomare::app::core::housekeeping {
namespace {

qc::log::Logger log() { return qc::log::get(log_target); }

constexpr std::chrono::seconds update_check_every{86'400};

// 2. Devices silent for more than 10 s go offline; one list for all of them.
asio::awaitable<void> offline_devices(CoreState& s) {
    if (lifecycle::mark_silent_offline(s.devices.rows, qc::unix_ms(s.clock->wall_now())))
        co_await lifecycle::push_devices(s);
}

// 7. The checklist.
asio::awaitable<void> setup_items(CoreState& s) {
    ++s.checklist.tick_count;
    const auto& sent = s.checklist.rows_sent;
    const bool in_progress = std::any_of(sent.begin(), sent.end(), [](const auto& r) { return r.state == 2; });
    const bool helper_pending = s.checklist.setup && s.checklist.setup->change_in_flight();
    if (setup_due(s.checklist.tick_count, sent.empty(), in_progress, helper_pending))
        co_await setup_checklist::push_setup_items(s);
}

// 8. A new LAN address restarts discovery; the first one after a start without a network
// is only noted.
asio::awaitable<std::optional<asio::ip::address>> lan_address(CoreState& s) {
    const auto measured = s.services->outbound_ip();
    if (!s.devices.discovery || !measured || measured == s.devices.lan_address) co_return measured;
    if (!s.devices.lan_address) {
        s.devices.lan_address = measured;
        co_return measured;
    }
    log()->info("network changed — restarting discovery old={} new={}", s.devices.lan_address->to_string(),
                measured->to_string());
    lifecycle::stop_discovery(s);
    co_await lifecycle::start_discovery(s);
    s.devices.lan_address = measured;
    co_return measured;
}

// 17. The daily update check waits until nothing is under way.
void scheduled_update_check(CoreState& s) {
    const auto now = s.clock->now();
    if (now < s.housekeeping.next_update_check || !is_idle(s)) return;
    s.housekeeping.next_update_check = now + update_check_every;
    s.housekeeping.last_update_check = now;
    qc::log::get("quillomare_app::core::update_schedule")->info("scheduled update check (ADR-196)");
    updates::spawn_update_check(s);
}

}  // namespace

int keep_awake_level(bool extend_session, bool session_live, bool keep_awake) {
    return extend_session || (session_live && keep_awake) ? 2 : 0;
}

bool setup_due(std::uint32_t count, bool none_sent, bool any_in_progress, bool helper_change_pending) {
    return count % 10 == 0 || none_sent || any_in_progress || helper_change_pending;
}

void prune_peer_addrs(CoreState& s) {
    std::erase_if(s.devices.peer_addrs, [&](const auto& kv) {
        return !s.pairing.sessions.contains(kv.first) && !s.pairing.pending.contains(kv.first);
    });
}

asio::awaitable<void> run_tick(CoreState& s) {
    co_await arrangement::housekeeping_duty(s);                                // 1
    co_await offline_devices(s);                                               // 2
    co_await lifecycle::flush_devices(s);                                      //   paced lists left pending
    co_await pairing::evict_expired(s);                                        // 3
    prune_peer_addrs(s);
    clipboard::watch_pulls(s);                                                 // 4 (stale transfers too)
    transfers::resend_endings(s);
    dragdrop::expire_abandoned_drop(s);
    co_await control::clear_elevated_banner(s);                                // 5
    if (!s.input.control.hotkeys_ok) hotkeys::arm_hotkeys(s);                          // 6
    // A keyboard grab refused while another client held one (an open menu) is tried again.
    control::sync_keyboard_follow(s);
    co_await setup_items(s);                                                   // 7
    const auto lan = co_await lan_address(s);                                  // 8
    co_await address_connect::publish_own_addresses(s);                        // 9
    ++s.devices.address_tick_count;                                                   // 10
    co_await address_connect::dial_remembered_addresses(s);
    co_await bridge::restart_web_bridge(s, lan);                               // 11
    s.services->set_keep_awake(keep_awake_level(s.extend.has_value(), !s.pairing.sessions.empty(), s.settings.keep_awake));  // 12
    co_await lifecycle::rotate_aged_sessions(s);                               // 13
    co_await extend_setup::housekeeping(s);                                    // 14–16
    scheduled_update_check(s);                                                 // 17
}

}  // namespace quillomare::app::core::housekeeping

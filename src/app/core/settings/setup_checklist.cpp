#include "app/core/settings/setup_checklist.h"

#include "app/clipboard_sync/fingerprint.h"
#include "app/core/base/state.h"
#include "core/log.h"
#include "platform/firewall_command.h"

namespace quillomare::app::core::setup_checklist {
namespace {

namespace ps = platform::setup;

qc::log::Logger log() { return qc::log::get(log_target); }

std::string label_of(const ps::Button& b) {
    if (const auto* a = std::get_if<ps::ActionButton>(&b)) return a->label;
    if (const auto* c = std::get_if<ps::CopyButton>(&b)) return c->label;
    return {};
}

constexpr std::string_view blocked_body =
    "macOS isn't letting Quillomare use your local network, so this Mac can't find or reach your other computers. "
    "Click the button below, click Local Network and turn on Quillomare. Already on? Restart this Mac — macOS can "
    "keep blocking after an update. Until then, typing this Mac's address on your other computer still connects "
    "them.";

void repair_firewall(ps::SetupPlatform& platform) {
    const auto status = platform.firewall_status();
    if (status != ps::FirewallStatus::Blocked && status != ps::FirewallStatus::WrongNetworkKind) {
        platform.open_firewall_settings();
        return;
    }
    // Without the program's own path there is nothing the rules could name.
    const auto app = platform.firewall_application_argument();
    if (!app) return;
    const auto profiles = platform::firewall_command::profile_list(platform.connected_profiles());
    const int code = platform.start_elevated_powershell(platform::firewall_command::repair_arguments(*app, profiles));
    if (code <= 32) log()->warn("firewall repair not launched code={}", code);
}

void change_helper(ps::SetupPlatform& platform) {
    if (platform.change_in_flight()) {
        log()->debug("uia: ignoring a click while the last change is still landing");
        return;
    }
    const bool running = platform.helper_status() == ps::HelperStatus::Running;
    const std::string verb = running ? "--remove-uia-service" : "--install-uia-service";
    if (platform.run_elevated(verb))
        platform.note_change_launched(running ? ps::HelperTarget::Removed : ps::HelperTarget::Installed);
}

}  // namespace

bool local_network_blocked(std::uint8_t gate, std::uint8_t verdict) { return gate == 3 || (gate == 1 && verdict == 2); }

std::vector<lifecycle::SetupItem> build_rows(const std::vector<ps::ChecklistItem>& items, bool peers_seen,
                                             bool blocked) {
    std::vector<lifecycle::SetupItem> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        lifecycle::SetupItem row{item.id, item.title, item.body, label_of(item.button), item.state};
        if (item.id == "local-network" && blocked) {
            row.body = std::string(blocked_body);
            row.state = ps::state_broken;
        } else if (peers_seen && (((item.id == "local-network" || item.id == "firewall") && item.state != ps::state_done) ||
                                  item.id == "mac-firewall")) {
            row.body = std::string(peers_seen_body);
            row.button_label.clear();
            row.state = ps::state_done;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

asio::awaitable<void> push_setup_items(CoreState& s, bool force) {
    auto& last = s.checklist.rows_sent;
    if (force) last.clear();
    if (!s.checklist.setup) co_return;
    bool peers_seen = false;
    for (const auto& [uuid, row] : s.devices.rows) {
        (void)uuid;
        if (row.state != devices::DeviceState::Offline) peers_seen = true;
    }
    auto rows = build_rows(s.checklist.setup->checklist(), peers_seen,
                           local_network_blocked(s.devices.network.gate, s.devices.network.verdict));
    if (rows == last) co_return;
    last = rows;
    lifecycle::UiMessage msg{lifecycle::ui::SetupItems{std::move(rows)}};
    co_await lifecycle::send_ui(s, std::move(msg));
}

asio::awaitable<void> setup_action(CoreState& s, std::string id) {
    if (!s.checklist.setup) co_return;
    auto& platform = *s.checklist.setup;
    const auto items = platform.checklist();
    auto it = std::find_if(items.begin(), items.end(), [&](const ps::ChecklistItem& i) {
        return i.id == id && !std::holds_alternative<std::monostate>(i.button);
    });
    if (it == items.end()) {
        log()->debug("setup action for unknown item id={}", id);
        co_return;
    }
    if (const auto* copy = std::get_if<ps::CopyButton>(&it->button)) {
        const auto hash = clipboard_sync::hash_text(copy->commands);
        s.queues.clipboard_commands.try_send(ClipboardCommand{ClipboardCommand::SetText{copy->commands, hash}});
    } else if (id == "firewall") {
        repair_firewall(platform);
    } else if (id == "uac-control") {
        change_helper(platform);
    } else {
        log()->debug("no settings action for setup item item_id={}", id);
    }
    co_await push_setup_items(s);
}

}  // namespace quillomare::app::core::setup_checklist

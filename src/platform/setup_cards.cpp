#include "platform/setup_cards.h"

namespace quillomare::platform::setup {

namespace {

ChecklistItem card(std::string_view id, std::string_view title, std::uint8_t state, std::string_view button,
                   std::string_view body) {
    Button b = button.empty() ? Button{std::monostate{}} : Button{ActionButton{std::string(button)}};
    return ChecklistItem{std::string(id), std::string(title), std::string(body), std::move(b), state};
}

}  // namespace

ChecklistItem firewall_card(FirewallStatus status) {
    switch (status) {
        case FirewallStatus::Allowed:
            return card("firewall", firewall_title, state_done, "", "Done — Windows allows Quillomare on this network.");
        case FirewallStatus::Blocked:
            return card("firewall", firewall_title, state_broken, "Fix Firewall",
                        "Windows is blocking Quillomare — this happens when the firewall question on first run is "
                        "dismissed, and it keeps your computers from seeing each other. Click the button below and "
                        "answer Yes when Windows asks for permission. This card turns green in a few seconds.");
        case FirewallStatus::WrongNetworkKind:
            return card("firewall", firewall_title, state_broken, "Fix Firewall",
                        "Quillomare isn't allowed on the kind of network you're connected to right now, so your other "
                        "computers won't appear. Click the button below and answer Yes when Windows asks for "
                        "permission. This card turns green in a few seconds.");
        case FirewallStatus::NotNeeded:
            return card("firewall", "Firewall", state_done, "", not_needed_body);
        case FirewallStatus::NoRule:
        case FirewallStatus::Unknown: break;
    }
    return card("firewall", firewall_title, state_pending, "Open Firewall Settings",
                "The first time Quillomare runs, Windows asks to let it communicate on your networks — tick “Private "
                "networks” and click “Allow access”. Clicked Cancel by mistake? Your other computers won't appear: open "
                "the firewall settings below, click “Change settings”, and tick Quillomare for Private networks. This "
                "card turns green once your computers are visible.");
}

ChecklistItem uac_card(HelperStatus status, bool change_in_flight) {
    if (change_in_flight)
        return card("uac-control", uac_title, state_pending, "",
                    "Applying your change… Windows is installing or removing the helper service. This card updates by "
                    "itself within a few seconds — no need to click again.");
    switch (status) {
        case HelperStatus::Running:
            return card("uac-control", uac_title, state_done, "Turn Off",
                        "Done — a computer you control this PC from can click Windows administrator prompts and use "
                        "Task Manager.");
        case HelperStatus::Stale:
            return card("uac-control", uac_title, state_broken, "Update Helper",
                        "Quillomare updated itself, so the administrator-prompt helper no longer matches this version "
                        "and has stopped working. Click below and answer Yes to bring it up to date.");
        case HelperStatus::Stopped:
            return card("uac-control", uac_title, state_broken, "Repair",
                        "The administrator-prompt helper is installed but isn't running. Click below to reinstall it. "
                        "If it keeps happening, the reason is written to C:\\ProgramData\\Quillomare\\uia-helper.log.");
        case HelperStatus::NotNeeded:
            return card("uac-control", "Administrator prompts", state_done, "", not_needed_body);
        case HelperStatus::NotInstalled: break;
    }
    return card("uac-control", uac_title, state_pending, "Turn On",
                "Windows doesn't let ordinary programs type or click in administrator windows, or on the darkened “Do "
                "you want to allow this app to make changes?” prompt — so your mouse from another computer stops "
                "working there, even though this PC's own mouse still works. Turning this on installs a small Windows "
                "service that passes your clicks through. It asks for permission once.");
}

}  // namespace quillomare::platform::setup

#include "platform/setup.h"

#include "core/log.h"
#include "platform/setup_cards.h"

namespace quillomare::platform::setup {
namespace {

// Linux has neither the Windows firewall's per-program rules nor administrator prompts
// that a helper service could click through: both items are shown as not needed, and
// their actions never run.
class LinuxSetup final : public SetupPlatform {
public:
    std::vector<ChecklistItem> checklist() override {
        return {firewall_card(FirewallStatus::NotNeeded), uac_card(HelperStatus::NotNeeded, false)};
    }
    FirewallStatus firewall_status() override { return FirewallStatus::NotNeeded; }
    NetworkProfiles connected_profiles() override { return {true, true, true}; }
    std::optional<std::string> firewall_application_argument() override { return std::nullopt; }
    int start_elevated_powershell(const std::string&) override {
        core::log::get("quillomare_platform::setup")->debug("firewall repair not needed on this computer");
        return 0;
    }
    void open_firewall_settings() override {
        core::log::get("quillomare_platform::setup")->debug("firewall settings not needed on this computer");
    }
    HelperStatus helper_status() override { return HelperStatus::NotNeeded; }
    bool change_in_flight() override { return false; }
    bool run_elevated(const std::string&) override {
        core::log::get("quillomare_platform::linux::uia_install")->debug("uia install: not available on this platform");
        return false;
    }
    void note_change_launched(HelperTarget) override {}
};

}  // namespace

std::shared_ptr<SetupPlatform> system_setup() { return std::make_shared<LinuxSetup>(); }

}  // namespace quillomare::platform::setup

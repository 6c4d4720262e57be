#include "platform/sim/setup.h"

#include "platform/firewall_command.h"
#include "platform/setup_cards.h"

namespace quillomare::platform::sim {

Setup::Answers Setup::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

void Setup::set(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
}

void Setup::set_helper(setup::HelperStatus status) {
    std::lock_guard lock(mutex_);
    answers_.helper = status;
}

std::vector<setup::ChecklistItem> Setup::checklist() {
    const auto status = helper_status();
    return {setup::firewall_card(firewall_status()), setup::uac_card(status, pending_.change_in_flight(status))};
}

setup::FirewallStatus Setup::firewall_status() {
    const auto a = answers();
    return firewall::status(a.identity, a.rules, a.connected);
}

setup::NetworkProfiles Setup::connected_profiles() { return firewall::to_profiles(answers().connected.value_or(0)); }

std::optional<std::string> Setup::firewall_application_argument() {
    const auto a = answers();
    if (!a.identity) return std::nullopt;
    return a.identity->by == firewall::Identity::By::Package ? firewall_command::package_argument(a.identity->value)
                                                             : firewall_command::program_argument(a.identity->value);
}

int Setup::start_elevated_powershell(const std::string& arguments) {
    std::lock_guard lock(mutex_);
    repairs_.push_back(arguments);
    return answers_.powershell_result;
}

void Setup::open_firewall_settings() {
    std::lock_guard lock(mutex_);
    ++settings_opened_;
}

setup::HelperStatus Setup::helper_status() { return answers().helper; }

bool Setup::change_in_flight() { return pending_.change_in_flight(helper_status()); }

bool Setup::run_elevated(const std::string& verb) {
    return uia_install::run_elevated(prompt_, std::filesystem::path("/opt/quillomare/quillomare"), verb);
}

void Setup::note_change_launched(setup::HelperTarget target) { pending_.note_change_launched(target); }

std::vector<std::string> Setup::repairs() const {
    std::lock_guard lock(mutex_);
    return repairs_;
}

int Setup::settings_opened() const {
    std::lock_guard lock(mutex_);
    return settings_opened_;
}

}  // namespace quillomare::platform::sim

#pragma once
// The setup checklist of a computer that has the firewall's rule store and administrator
// prompts, simulated: its answers are set by the test, the cards and the actions are the
// real ones, and what the actions started is recorded.

#include "core/clock.h"
#include "platform/firewall.h"
#include "platform/setup.h"
#include "platform/sim/uia.h"
#include "platform/uia/uia_install.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillomare::platform::sim {

class Setup final : public setup::SetupPlatform {
public:
    struct Answers {
        std::optional<firewall::Identity> identity = firewall::Identity{firewall::Identity::By::Path, "/opt/quillomare/quillomare"};
        std::optional<std::vector<std::string>> rules = std::vector<std::string>{};  // none: the store cannot be read
        std::optional<std::uint8_t> connected = firewall::kind::private_;            // none: the query fails
        setup::HelperStatus helper = setup::HelperStatus::NotInstalled;
        int powershell_result = 42;  // 32 or less: not started
    };
    explicit Setup(const core::Clock& clock) : pending_(clock) {}

    std::vector<setup::ChecklistItem> checklist() override;
    setup::FirewallStatus firewall_status() override;
    setup::NetworkProfiles connected_profiles() override;
    std::optional<std::string> firewall_application_argument() override;
    int start_elevated_powershell(const std::string& arguments) override;
    void open_firewall_settings() override;
    setup::HelperStatus helper_status() override;
    bool change_in_flight() override;
    bool run_elevated(const std::string& verb) override;
    void note_change_launched(setup::HelperTarget target) override;

    void set(Answers answers);
    void set_helper(setup::HelperStatus status);
    ElevationPrompt& prompt() { return prompt_; }

    std::vector<std::string> repairs() const;
    int settings_opened() const;

private:
    Answers answers() const;

    mutable std::mutex mutex_;
    Answers answers_;
    std::vector<std::string> repairs_;
    int settings_opened_ = 0;
    ElevationPrompt prompt_;
    uia_install::PendingChange pending_;
};

}  // namespace quillomare::platform::sim

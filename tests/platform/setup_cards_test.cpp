#include "platform/setup_cards.h"

#include "core/clock.h"
#include "platform/sim/setup.h"

#include <gtest/gtest.h>

namespace quillomare::platform::setup::setup_cards_test {
namespace {

using namespace std::chrono_literals;

std::string button_of(const ChecklistItem& item) {
    const auto* a = std::get_if<ActionButton>(&item.button);
    return a ? a->label : "";
}

TEST(SetupCards, FirewallByStatus) {
    const struct {
        FirewallStatus status;
        std::uint8_t state;
        const char* button;
        const char* body_start;
    } rows[] = {
        {FirewallStatus::Allowed, 0, "", "Done — Windows allows Quillomare on this network."},
        {FirewallStatus::Blocked, 1, "Fix Firewall", "Windows is blocking Quillomare — this happens when"},
        {FirewallStatus::WrongNetworkKind, 1, "Fix Firewall", "Quillomare isn't allowed on the kind of network"},
        {FirewallStatus::NoRule, 2, "Open Firewall Settings", "The first time Quillomare runs, Windows asks"},
        {FirewallStatus::Unknown, 2, "Open Firewall Settings", "The first time Quillomare runs, Windows asks"},
    };
    for (const auto& r : rows) {
        const auto card = firewall_card(r.status);
        EXPECT_EQ(card.id, "firewall");
        EXPECT_EQ(card.title, "Allow Quillomare through the firewall");
        EXPECT_EQ(card.state, r.state) << card.body;
        EXPECT_EQ(button_of(card), r.button) << card.body;
        EXPECT_TRUE(card.body.starts_with(r.body_start)) << card.body;
    }
    EXPECT_TRUE(firewall_card(FirewallStatus::Blocked).body.ends_with("This card turns green in a few seconds."));
    EXPECT_TRUE(firewall_card(FirewallStatus::NoRule).body.ends_with("This card turns green once your computers are visible."));
}

TEST(SetupCards, AdministratorPromptsByStatusAndChange) {
    const struct {
        HelperStatus status;
        bool in_flight;
        std::uint8_t state;
        const char* button;
        const char* body_start;
    } rows[] = {
        {HelperStatus::Running, false, 0, "Turn Off", "Done — a computer you control this PC from can click"},
        {HelperStatus::Stale, false, 1, "Update Helper", "Quillomare updated itself, so the administrator-prompt helper"},
        {HelperStatus::Stopped, false, 1, "Repair", "The administrator-prompt helper is installed but isn't running."},
        {HelperStatus::NotInstalled, false, 2, "Turn On", "Windows doesn't let ordinary programs type or click"},
        // A change in flight wins, whatever the status.
        {HelperStatus::NotInstalled, true, 2, "", "Applying your change… Windows is installing or removing"},
        {HelperStatus::Running, true, 2, "", "Applying your change…"},
    };
    for (const auto& r : rows) {
        const auto card = uac_card(r.status, r.in_flight);
        EXPECT_EQ(card.id, "uac-control");
        EXPECT_EQ(card.title, "Control administrator prompts from another computer");
        EXPECT_EQ(card.state, r.state) << card.body;
        EXPECT_EQ(button_of(card), r.button) << card.body;
        EXPECT_TRUE(card.body.starts_with(r.body_start)) << card.body;
    }
}

TEST(SetupCards, ThisComputerNeedsNeither) {
    const auto items = system_setup()->checklist();
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.body, not_needed_body) << item.id;
        EXPECT_EQ(item.state, state_done) << item.id;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(item.button)) << item.id;
    }
    EXPECT_EQ(items[0].id, "firewall");
    EXPECT_EQ(items[1].id, "uac-control");
    EXPECT_FALSE(system_setup()->run_elevated("--install-uia-service"));
}

TEST(SimSetup, CardsFollowTheStoreAndTheHelper) {
    core::ManualClock clock;
    sim::Setup setup(clock);
    auto answers = sim::Setup::Answers{};
    const std::string app = "App=/opt/quillomare/quillomare";
    answers.rules = std::vector<std::string>{"Action=Block|Active=TRUE|Dir=In|" + app};
    setup.set(answers);
    auto items = setup.checklist();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(button_of(items[0]), "Fix Firewall");
    EXPECT_EQ(button_of(items[1]), "Turn On");
    EXPECT_EQ(setup.firewall_application_argument(), "-Program '/opt/quillomare/quillomare'");

    answers.rules = std::vector<std::string>{"Action=Allow|Active=TRUE|Dir=In|Profile=Private|" + app};
    setup.set(answers);
    EXPECT_EQ(setup.checklist()[0].state, state_done);

    EXPECT_TRUE(setup.run_elevated("--install-uia-service"));
    setup.note_change_launched(HelperTarget::Installed);
    EXPECT_TRUE(setup.change_in_flight());
    setup.set_helper(HelperStatus::Running);
    EXPECT_FALSE(setup.change_in_flight());
    EXPECT_EQ(button_of(setup.checklist()[1]), "Turn Off");
    EXPECT_EQ(setup.prompt().verbs(), std::vector<std::string>{"--install-uia-service"});
}

}  // namespace
}  // namespace quillomare::platform::setup::setup_cards_test

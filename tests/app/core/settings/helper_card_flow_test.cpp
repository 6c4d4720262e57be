// The setup checklist's firewall and administrator-prompt cards on a harness core, with the
// simulated setup of a computer that has both, and the core's hand-driven clock.

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "app/harness/link.h"
#include "app/harness/on_core.h"
#include "platform/firewall_command.h"
#include "platform/sim/setup.h"

#include <gtest/gtest.h>

namespace quillomare::testing::helper_card_flow_test {
namespace {

using namespace std::chrono_literals;
namespace cmd = core_ns::command::cmd;
namespace ui = core_ns::lifecycle::ui;
namespace ps = platform::setup;

struct Computer {
    Harness h;
    OnCore on;
    TestCore* core = nullptr;
    std::shared_ptr<platform::sim::Setup> setup;

    Computer() {
        CoreOptions o;
        o.first_port = 0;
        o.port_end = 0;
        o.handlers = on.handlers();
        core = &started(h, "a", std::move(o));
        setup = std::make_shared<platform::sim::Setup>(core->clock());
        on.run(*core, [this](core_ns::CoreState& s) { s.checklist.setup = setup; });
    }

    // Sends the command and waits until the core has handled it (commands run in order).
    void press(const std::string& id) {
        core->commands.send(cmd::SetupAction{id});
        on.run(*core, [](core_ns::CoreState&) {});
    }
    // The card the UI was sent last.
    std::optional<core_ns::lifecycle::SetupItem> card(const std::string& id) {
        const auto lists = ui_of<ui::SetupItems>(*core);
        for (auto it = lists.rbegin(); it != lists.rend(); ++it)
            for (const auto& item : it->items)
                if (item.id == id) return item;
        return std::nullopt;
    }
    // Moves the clock one housekeeping period at a time, each pass finished: a pass counts as
    // served when it starts, and the card it sends comes at its end.
    void pass(std::chrono::seconds total) {
        for (auto left = total; left > 0s; left -= 3s) {
            const auto before = core->counters().of(core_ns::Source::Housekeeping);
            core->advance(3s);
            ASSERT_TRUE(
                eventually([&] { return core->counters().finished_of(core_ns::Source::Housekeeping) > before; }));
        }
    }
};

bool applying(const std::optional<core_ns::lifecycle::SetupItem>& c) {
    return c && c->body.starts_with("Applying your change…") && c->button_label.empty() && c->state == 2;
}

TEST(HelperCard, ALaunchedChangeShowsApplyingAtOnceAndNoButtonForThirtySeconds) {
    Computer pc;
    pc.press("uac-control");
    EXPECT_TRUE(applying(pc.card("uac-control")));
    EXPECT_EQ(pc.setup->prompt().verbs(), std::vector<std::string>{"--install-uia-service"});

    // The install never lands. Presses meanwhile find no button and start nothing.
    for (int i = 0; i < 9; ++i) {
        pc.pass(3s);  // up to 27 s
        pc.press("uac-control");
        EXPECT_TRUE(applying(pc.card("uac-control"))) << i;
    }
    EXPECT_EQ(pc.setup->prompt().verbs().size(), 1u);
    pc.pass(3s);  // 30 s: the change no longer counts as in flight
    ASSERT_TRUE(eventually([&] { return pc.card("uac-control")->button_label == "Turn On"; }));
    pc.press("uac-control");
    EXPECT_EQ(pc.setup->prompt().verbs().size(), 2u);
}

TEST(HelperCard, ALandedChangeTurnsTheCardAtTheNextTick) {
    Computer pc;
    pc.press("uac-control");
    ASSERT_TRUE(applying(pc.card("uac-control")));
    pc.setup->set_helper(ps::HelperStatus::Running);
    pc.pass(3s);
    const auto card = pc.card("uac-control");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->button_label, "Turn Off");
    EXPECT_EQ(card->state, 0);
    // Turning it off launches the removal.
    pc.press("uac-control");
    EXPECT_EQ(pc.setup->prompt().verbs(), (std::vector<std::string>{"--install-uia-service", "--remove-uia-service"}));
    EXPECT_TRUE(applying(pc.card("uac-control")));
}

TEST(HelperCard, ADeclinedPromptRecordsNoChange) {
    Computer pc;
    pc.setup->prompt().set_declined(std::string("The operation was canceled by the user."));
    pc.press("uac-control");
    const auto card = pc.card("uac-control");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->button_label, "Turn On");
    EXPECT_TRUE(pc.setup->prompt().verbs().empty());
    EXPECT_FALSE(pc.setup->change_in_flight());
}

TEST(FirewallCard, TheButtonRepairsOrOpensTheSettings) {
    const std::string app = "App=/opt/quillomare/quillomare";
    const struct {
        const char* what;
        std::vector<std::string> rules;
        std::uint8_t connected;
        bool repairs;
        const char* profiles;
    } rows[] = {
        {"blocked", {"Action=Block|Active=TRUE|Dir=In|" + app}, 2, true, "Private,Domain"},
        {"wrong kind, public connected", {"Action=Allow|Active=TRUE|Dir=In|Profile=Private|" + app}, 6, true,
         "Private,Public"},
        {"no rule", {}, 2, false, ""},
    };
    for (const auto& r : rows) {
        Computer pc;
        auto answers = platform::sim::Setup::Answers{};
        answers.rules = r.rules;
        answers.connected = r.connected;
        pc.setup->set(answers);
        pc.press("firewall");
        if (r.repairs) {
            const auto expected = platform::firewall_command::repair_arguments(
                platform::firewall_command::program_argument("/opt/quillomare/quillomare"), r.profiles);
            EXPECT_EQ(pc.setup->repairs(), std::vector<std::string>{expected}) << r.what;
            EXPECT_EQ(pc.setup->settings_opened(), 0) << r.what;
        } else {
            EXPECT_TRUE(pc.setup->repairs().empty()) << r.what;
            EXPECT_EQ(pc.setup->settings_opened(), 1) << r.what;
        }
    }
}

// This computer's own checklist: nothing to set up, nothing a button could start.
TEST(FirewallCard, NotNeededOnThisComputer) {
    Harness h;
    auto& a = started(h, "a", [] {
        CoreOptions o;
        o.first_port = 0;
        o.port_end = 0;
        return o;
    }());
    a.commands.send(cmd::SetupAction{"firewall"});
    a.commands.send(cmd::SetupAction{"uac-control"});
    a.advance(3s);
    ASSERT_TRUE(eventually([&] { return !ui_of<ui::SetupItems>(a).empty(); }));
    const auto lists = ui_of<ui::SetupItems>(a);
    for (const auto& item : lists.back().items) {
        EXPECT_EQ(item.body, ps::not_needed_body) << item.id;
        EXPECT_EQ(item.button_label, "") << item.id;
        EXPECT_EQ(item.state, 0) << item.id;
    }
}

}  // namespace
}  // namespace quillomare::testing::helper_card_flow_test

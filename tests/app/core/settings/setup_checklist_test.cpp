/*
 * Checks how build_rows turns the platform's checklist items into the rows the UI shows, given
 * whether a peer was seen and whether the local network is blocked. The tests pick rows by index,
 * so they depend on the order of platform_items. The last one also runs local_network_blocked
 * through a table of inputs.
 */
#include "app/core/settings/setup_checklist.h"

#include <gtest/gtest.h>

namespace quillomare::app::core::setup_checklist::setup_checklist_test {
namespace {

namespace ps = platform::setup;

// Only the firewall item's state varies. Index 0 is the local network, 1 the firewall, 2 the macOS
// firewall and 3 the administrator prompts.
std::vector<ps::ChecklistItem> platform_items(std::uint8_t firewall_state) {
    return {
        {"local-network", "Local network", "Allow local network access.", ps::ActionButton{"Open Settings"}, 2},
        {"firewall", "Firewall", "Allow Quillomare through the firewall.", ps::ActionButton{"Fix"}, firewall_state},
        {"mac-firewall", "macOS firewall", "Copy these commands.", ps::CopyButton{"Copy", "sudo x"}, 0},
        {"uac-control", "Administrator prompts", "Install the helper.", ps::ActionButton{"Install"}, 2},
    };
}

TEST(SetupRows, PlatformItemsAsTheyCome) {
    const auto rows = build_rows(platform_items(1), false, false);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (lifecycle::SetupItem{"local-network", "Local network", "Allow local network access.",
                                             "Open Settings", 2}));
    EXPECT_EQ(rows[2].button_label, "Copy");
    EXPECT_EQ(rows[3], (lifecycle::SetupItem{"uac-control", "Administrator prompts", "Install the helper.", "Install", 2}));
    // No button: an empty label.
    auto plain = platform_items(1);
    plain[1].button = std::monostate{};
    EXPECT_EQ(build_rows(plain, false, false)[1].button_label, "");
}

TEST(SetupRows, APeerSeenProvesTheNetwork) {
    for (std::uint8_t state : {1, 2}) {
        const auto rows = build_rows(platform_items(state), true, false);
        // Row 2 comes in with state 0 and still gets the new body and loses its button. The
        // firewall item differs: at state 0 it keeps its own words, as checked below.
        for (std::size_t i : {0u, 1u, 2u}) {
            EXPECT_EQ(rows[i].state, 0) << rows[i].id;
            EXPECT_EQ(rows[i].body, peers_seen_body) << rows[i].id;
            EXPECT_EQ(rows[i].button_label, "") << rows[i].id;
            EXPECT_EQ(rows[i].title, platform_items(state)[i].title) << rows[i].id;
        }
        // The helper is not about the network.
        EXPECT_EQ(rows[3].state, 2);
        EXPECT_EQ(rows[3].body, "Install the helper.");
    }
    // A firewall item already done keeps its own words.
    auto done = platform_items(0);
    done[1].body = "Quillomare is allowed.";
    EXPECT_EQ(build_rows(done, true, false)[1].body, "Quillomare is allowed.");
}

TEST(SetupRows, BlockedLocalNetworkWinsOverPeersSeen) {
    // With both facts true, row 0 has state 1 and its button back, where a peer seen alone would
    // give state 0 and no button.
    const auto rows = build_rows(platform_items(2), true, true);
    EXPECT_EQ(rows[0].state, 1);
    EXPECT_EQ(rows[0].button_label, "Open Settings");
    EXPECT_TRUE(rows[0].body.starts_with("macOS isn't letting Quillomare use your local network"));
    EXPECT_TRUE(rows[0].body.ends_with("typing this Mac's address on your other computer still connects them."));

    // Gate 3 blocks with either verdict tried; gate 1 blocks with verdict 2 but not with 1. Gates
    // 2 and 4 don't block even with verdict 2.
    const struct {
        std::uint8_t gate, verdict;
        bool blocked;
    } gates[] = {{3, 0, true}, {3, 1, true}, {1, 2, true}, {1, 1, false}, {2, 2, false}, {4, 2, false}, {0, 0, false}};
    // The int casts make a failure print numbers; a std::uint8_t would be streamed as a character.
    for (const auto& g : gates) EXPECT_EQ(local_network_blocked(g.gate, g.verdict), g.blocked) << int(g.gate) << int(g.verdict);
}

}  // namespace
}  // namespace quillomare::app::core::setup_checklist::setup_checklist_test

/*
 * Checks how an edited config from the settings window is merged into the one the core holds. One
 * test passes a stale copy through carry_over and looks at both sides: the fields the core keeps
 * and the keys the window may change. The other passes pairs of configs to compare and checks the
 * change flags it returns. Both start from stored(), so a value changed there can weaken or break
 * either test.
 */
#include "app/core/settings/settings_commands.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillomare::app::core::settings_commands::settings_commands_test {
namespace {

namespace qc = quillomare::core;

// Apart from device_name, the fields set here are the ones carry_over has to keep. A kept field
// added later needs a value here that differs from the default: the window copy starts from the
// defaults, so with equal values the test would pass even if nothing were carried over.
qc::Config stored() {
    qc::Config c = qc::default_config(qc::FixedEnvironment{});
    c.device_name = "desk";
    c.devices["6f1c2d3e-0000-4000-8000-000000000001"].pointer_gain = 1.7;
    c.layout.revision = 12;
    c.layout.places[qc::Uuid{}] = qc::Place{0, 0, 1920, 1080};
    c.seen_notifications = {3, 9};
    c.web_bridge = true;
    c.web_bridge_port = 41500;
    c.restrict_incoming_to_lan = false;
    c.diag_port = 41999;
    c.extend_receiver = true;
    c.extend_serial = 9;
    return c;
}

// What the window sends: a stale copy, then the user's edits.
TEST(UpdateConfigCarryOver, KeepsWhatTheWindowDoesNotEdit) {
    const qc::Config old_config = stored();
    qc::Config window = qc::default_config(qc::FixedEnvironment{});  // stale: none of the stored values
    // These edits have to differ from stored(), which for keys it doesn't set means from the
    // default. The loop at the end of the test fails for a key where they agree.
    window.device_name = "desk 2";
    window.theme = qc::Theme::Dark;
    window.auto_discover = false;
    window.auto_connect = true;
    window.clipboard_sync = false;
    window.hide_remote_cursor = false;
    window.keep_awake = false;
    window.close_to_tray = false;
    window.launch_at_login = false;
    window.auto_update = false;
    window.switch_hotkeys = false;
    window.share_keyboard = true;
    window.cloud = true;
    window.extend_stats_overlay = false;
    window.drop_folder = "~/In";

    // carry_over writes into its second argument, so it gets a copy and window stays as sent, to
    // be compared with below.
    qc::Config merged = window;
    carry_over(old_config, merged);

    // Kept from the core, whatever the window held.
    EXPECT_EQ(merged.devices, old_config.devices);
    EXPECT_EQ(merged.layout, old_config.layout);
    EXPECT_EQ(merged.seen_notifications, old_config.seen_notifications);
    EXPECT_EQ(merged.web_bridge, old_config.web_bridge);
    EXPECT_EQ(merged.web_bridge_port, old_config.web_bridge_port);
    EXPECT_EQ(merged.restrict_incoming_to_lan, old_config.restrict_incoming_to_lan);
    EXPECT_EQ(merged.diag_port, old_config.diag_port);
    EXPECT_EQ(merged.extend_receiver, old_config.extend_receiver);
    EXPECT_EQ(merged.extend_serial, old_config.extend_serial);

    // Taken from the window: every key it edits.
    const struct {
        const char* key;
        // Compares one field of the given config with window, so the same function can be put to
        // both merged and old_config.
        std::function<bool(const qc::Config&)> same;
    } taken[] = {
        {"device_name", [&](const qc::Config& c) { return c.device_name == window.device_name; }},
        {"theme", [&](const qc::Config& c) { return c.theme == window.theme; }},
        {"auto_discover", [&](const qc::Config& c) { return c.auto_discover == window.auto_discover; }},
        {"auto_connect", [&](const qc::Config& c) { return c.auto_connect == window.auto_connect; }},
        {"clipboard_sync", [&](const qc::Config& c) { return c.clipboard_sync == window.clipboard_sync; }},
        {"hide_remote_cursor", [&](const qc::Config& c) { return c.hide_remote_cursor == window.hide_remote_cursor; }},
        {"keep_awake", [&](const qc::Config& c) { return c.keep_awake == window.keep_awake; }},
        {"close_to_tray", [&](const qc::Config& c) { return c.close_to_tray == window.close_to_tray; }},
        {"launch_at_login", [&](const qc::Config& c) { return c.launch_at_login == window.launch_at_login; }},
        {"auto_update", [&](const qc::Config& c) { return c.auto_update == window.auto_update; }},
        {"switch_hotkeys", [&](const qc::Config& c) { return c.switch_hotkeys == window.switch_hotkeys; }},
        {"share_keyboard", [&](const qc::Config& c) { return c.share_keyboard == window.share_keyboard; }},
        {"cloud", [&](const qc::Config& c) { return c.cloud == window.cloud; }},
        {"extend_stats_overlay",
         [&](const qc::Config& c) { return c.extend_stats_overlay == window.extend_stats_overlay; }},
        {"drop_folder", [&](const qc::Config& c) { return c.drop_folder == window.drop_folder; }},
    };
    // Two checks per key: merged has the window's value, and old_config doesn't. With device_name,
    // merged must hold "desk 2" while old_config holds "desk". Without the second check, a key
    // equal on both sides would pass even if carry_over overwrote it.
    for (const auto& t : taken) {
        EXPECT_TRUE(t.same(merged)) << t.key;
        EXPECT_FALSE(t.same(old_config)) << t.key << " (the case must change it)";
    }
}

TEST(UpdateConfigCarryOver, ComparesBeforeReplacing) {
    const qc::Config old_config = stored();
    const struct {
        const char* what;
        std::function<void(qc::Config&)> edit;
        // The whole struct is compared, so a flag raised without need fails too. The theme row
        // wants {}: a new theme raises no flag.
        ConfigChanges want;
    } cases[] = {
        {"theme only", [](qc::Config& c) { c.theme = qc::Theme::Light; }, {}},
        {"auto_connect on to off",
         [](qc::Config& c) { c.auto_connect = false; },
         {.auto_connect_turned_off = true}},
        {"rename", [](qc::Config& c) { c.device_name = "other"; }, {.name_changed = true}},
        {"login item", [](qc::Config& c) { c.launch_at_login = !c.launch_at_login; }, {.launch_at_login = true}},
        {"hot keys", [](qc::Config& c) { c.switch_hotkeys = !c.switch_hotkeys; }, {.switch_hotkeys = true}},
        {"keyboard", [](qc::Config& c) { c.share_keyboard = !c.share_keyboard; }, {.share_keyboard = true}},
        {"overlay",
         [](qc::Config& c) { c.extend_stats_overlay = !c.extend_stats_overlay; },
         {.extend_stats_overlay = true}},
        {"drop folder", [](qc::Config& c) { c.drop_folder = "/srv/in"; }, {.drop_folder = true}},
    };
    for (const auto& c : cases) {
        qc::Config base = old_config;
        // The row that turns auto_connect off needs it on to begin with. In the other rows base
        // and edited share the value, so it raises nothing. Both copies are made anew per row, so
        // edits don't pile up.
        base.auto_connect = true;
        qc::Config edited = base;
        c.edit(edited);
        EXPECT_EQ(compare(base, edited), c.want) << c.what;
    }
    // Turning auto_connect on is no "turned off".
    qc::Config off = old_config;
    // Only auto_connect differs between the two configs, so the flag depends on the direction
    // alone.
    off.auto_connect = false;
    qc::Config on = off;
    on.auto_connect = true;
    EXPECT_FALSE(compare(off, on).auto_connect_turned_off);
}

}  // namespace
}  // namespace quillomare::app::core::settings_commands::settings_commands_test

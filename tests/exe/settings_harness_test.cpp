// The settings page against a real core and its real config.toml: each switch changes its
// one key in the file, a name is saved only when committed, a refused folder comes back
// as the folder in force, and the update check gets an answer.

#include "ui_computer.h"

#include "exe/ui_wiring.h"

#include "app/temp_dir.h"

#include <gtest/gtest.h>

#include <QTest>

namespace quillomare::exe::testing::settings_harness_test {
namespace {

using quillomare::testing::Harness;

core::Config stored(const Computer& c) {
    return app::config_store::load_config_from(c.core.folder() / "config.toml", core::FixedEnvironment{},
                                               [] { return std::optional<std::string>("host"); });
}

// The keys the page owns, as text, to compare two stored records key by key.
std::map<std::string, std::string> page_keys(const core::Config& c) {
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    return {{"device_name", c.device_name},       {"drop_folder", c.drop_folder},
            {"theme", std::to_string(static_cast<int>(c.theme))},
            {"auto_discover", b(c.auto_discover)}, {"auto_connect", b(c.auto_connect)},
            {"clipboard_sync", b(c.clipboard_sync)}, {"hide_remote_cursor", b(c.hide_remote_cursor)},
            {"keep_awake", b(c.keep_awake)},       {"close_to_tray", b(c.close_to_tray)},
            {"launch_at_login", b(c.launch_at_login)}, {"switch_hotkeys", b(c.switch_hotkeys)},
            {"share_keyboard", b(c.share_keyboard)}, {"auto_update", b(c.auto_update)},
            {"extend_stats_overlay", b(c.extend_stats_overlay)}, {"web_bridge", b(c.web_bridge)},
            {"cloud", b(c.cloud)}};
}

std::size_t saves(Computer& c) {
    std::lock_guard lock(c.core.record().mutex);
    return static_cast<std::size_t>(std::count(c.core.record().calls.begin(), c.core.record().calls.end(), "save_config"));
}

struct SettingsComputer {
    Harness h;
    Computer a;

    // `updates_itself`: an update service (on loopback, never asked here) and a key, so that
    // the page offers the automatic-update switch; else this build's own, which has none.
    explicit SettingsComputer(bool updates_itself = false)
        : a{h, "alpha", [updates_itself](quillomare::testing::CoreOptions& o) {
                o.settings.web_bridge = true;  // stored, and never touched by a settings save
                o.settings.cloud = true;
                if (!updates_itself) return;
                net::cloud::CloudConfig cloud;
                cloud.service_base_url = "https://127.0.0.1:9";
                cloud.update_keys.push_back({});
                o.cloud = cloud;
            }} {
        a.fx.config.cloud = true;  // the value loaded at start
        EXPECT_NE(a.fx.open(), nullptr);
        EXPECT_TRUE(wait_until([&] { return a.fx.mw().device_name() == "alpha"; }));
        if (updates_itself) {
            EXPECT_TRUE(wait_until([&] { return a.fx.mw().auto_update_offered(); }));
        }
        a.fx.mw().set_settings_open(true);
        a.fx.settle();
    }
    // Clicks, then waits until the core has saved once more.
    void act_and_wait_for_save(const std::function<void()>& act) {
        const auto before = saves(a);
        act();
        EXPECT_TRUE(wait_until([&] { return saves(a) > before; }));
    }
};

TEST(SettingsWithACore, EachSwitchChangesItsOneKeyInTheFile) {
    SettingsComputer s(true);
    auto& a = s.a;
    // The first save writes the file as the page sees it.
    s.act_and_wait_for_save([&] { a.fx.mw().header_button_clicked(); });
    a.fx.mw().set_settings_open(true);
    a.fx.settle();
    auto before = page_keys(stored(a));
    EXPECT_EQ(before["web_bridge"], "true");
    EXPECT_EQ(before["cloud"], "true");
    for (const char* key : {"auto_discover", "auto_connect", "clipboard_sync", "hide_remote_cursor", "keep_awake",
                            "close_to_tray", "launch_at_login", "switch_hotkeys", "share_keyboard", "auto_update"}) {
        SCOPED_TRACE(key);
        s.act_and_wait_for_save([&] { a.fx.click_shown(a.fx.find((std::string(key) + "_switch").c_str())); });
        auto after = page_keys(stored(a));
        for (const auto& [k, v] : after) {
            if (k == key)
                EXPECT_NE(v, before[k]) << k;
            else
                EXPECT_EQ(v, before[k]) << k;
        }
        before = after;
    }
    // "Launch at login" twice in quick succession: two records, the file ends with the last.
    const bool login = stored(a).launch_at_login;
    const auto before_saves = saves(a);
    a.fx.click_shown(a.fx.find("launch_at_login_switch"));
    a.fx.click_shown(a.fx.find("launch_at_login_switch"));
    ASSERT_TRUE(wait_until([&] { return saves(a) >= before_saves + 2; }));
    EXPECT_EQ(stored(a).launch_at_login, login);
    // It reached the login item each time.
    std::lock_guard lock(a.core.record().mutex);
    const auto& calls = a.core.record().calls;
    EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("set_autostart"); }),
              3);
}

TEST(SettingsWithACore, ANameIsSavedOnlyWhenCommitted) {
    SettingsComputer s;
    auto& a = s.a;
    a.fx.find("device_name_field")->forceActiveFocus();
    QTest::keyClick(&a.fx.window(), Qt::Key_A, Qt::ControlModifier);
    a.fx.type("studio");
    s.act_and_wait_for_save([&] { a.fx.click_shown(a.fx.find("clipboard_sync_switch")); });
    EXPECT_EQ(stored(a).device_name, "alpha");  // typed, not committed: not sent

    a.fx.find("device_name_field")->forceActiveFocus();
    s.act_and_wait_for_save([&] { QTest::keyClick(&a.fx.window(), Qt::Key_Return); });
    EXPECT_EQ(stored(a).device_name, "studio");

    // The header's Done and the window's close request commit too.
    a.fx.mw().set_device_name_edit("booth");
    s.act_and_wait_for_save([&] { a.fx.click_shown(a.fx.find("header_button")); });
    EXPECT_EQ(stored(a).device_name, "booth");
    a.fx.mw().set_settings_open(true);
    a.fx.mw().set_device_name_edit("hall");
    s.act_and_wait_for_save([&] { ui_wiring::on_close_requested(*a.fx.cells); });
    EXPECT_EQ(stored(a).device_name, "hall");
}

TEST(SettingsWithACore, ARefusedFolderComesBackAsTheFolderInForce) {
    SettingsComputer s;
    auto& a = s.a;
    const auto good = a.core.folder() / "received";
    a.fx.mw().set_drop_folder_edit(QString::fromStdString(good.string()));
    s.act_and_wait_for_save([&] { a.fx.mw().commit_settings(); });
    EXPECT_EQ(stored(a).drop_folder, good.string());

    // A plain file cannot be the folder.
    const auto file = a.core.folder() / "a-file";
    quillomare::testing::write_all(file, "x");
    auto* field = a.fx.find("drop_folder_field");
    field->forceActiveFocus();
    QTest::keyClick(&a.fx.window(), Qt::Key_A, Qt::ControlModifier);
    a.fx.type(QString::fromStdString(file.string()));
    QTest::keyClick(&a.fx.window(), Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().hint_text().startsWith("can't use \""); }));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().drop_folder_edit() == QString::fromStdString(good.string()); }));
    a.fx.settle();
    EXPECT_EQ(field->property("text").toString(), QString::fromStdString(good.string()));
    EXPECT_EQ(a.fx.mw().drop_folder(), QString::fromStdString(good.string()));
    EXPECT_EQ(stored(a).drop_folder, good.string());
    a.fx.shot("settings-refused-folder");

    // An empty folder, committed, is stored empty: the default folder applies.
    a.fx.mw().set_drop_folder_edit("");
    s.act_and_wait_for_save([&] { a.fx.mw().commit_settings(); });
    EXPECT_EQ(stored(a).drop_folder, "");
    a.fx.mw().set_drop_folder_edit(QString::fromStdString(good.string()));
    s.act_and_wait_for_save([&] { a.fx.mw().commit_settings(); });

    // The next switch sends the folder in force, and no second hint.
    a.fx.mw().set_hint_text("");
    s.act_and_wait_for_save([&] { a.fx.click_shown(a.fx.find("auto_connect_switch")); });
    a.fx.settle();
    EXPECT_EQ(a.fx.mw().hint_text(), "");
}

TEST(SettingsWithACore, CheckingForUpdatesIsAnswered) {
    SettingsComputer s;
    auto& a = s.a;
    a.fx.click_shown(a.fx.find("check_updates"));  // "Checking…", until the core answers
    ASSERT_TRUE(wait_until([&] {
        return !a.fx.mw().update_status_text().isEmpty() && a.fx.mw().update_status_text() != "Checking…";
    }));
    // This build has no update service: the check says so at once.
    EXPECT_EQ(a.fx.mw().update_status_text(),
              "Update check failed: cannot reach the update server: no update service is configured in this build");
    EXPECT_FALSE(a.fx.mw().update_available());
}

}  // namespace
}  // namespace quillomare::exe::testing::settings_harness_test

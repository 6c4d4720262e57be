// The main window's callbacks: each sends its command, ids that do not parse send nothing
// (the window effect before the parse still happens), and a settings save carries the
// committed values only.

#include "ui_fixture.h"

#include "core/log.h"
#include "exe/ui_logic/ui_texts.h"
#include "exe/ui_pump.h"

#include <gtest/gtest.h>

#include <functional>

namespace quillomare::exe::testing::ui_wiring_test {
namespace {

namespace cmd = app::core::command::cmd;
using app::core::command::Command;
using quillomare::core::log::Capture;
using quillomare::core::log::Level;

const QString peer = QStringLiteral("6b1334b2-2dd8-525a-8dea-19408a89874b");

struct Wired : UiFixture {
    Wired() {
        EXPECT_NE(open(), nullptr);
        (void)commands();  // the factory's ResyncUi
    }
};

TEST(UiWiring, CallbacksSendTheirCommands) {
    Wired fx;
    auto& w = fx.mw();
    const auto id = *core::parse_uuid(peer.toStdString());
    struct Case {
        const char* what;
        std::function<void()> act;
        std::string debug;  // the command's logged form; empty: nothing sent
    };
    const std::vector<Case> cases = {
        {"connect", [&] { Q_EMIT w.connect_device(peer); }, "Connect(" + id.to_string() + ")"},
        {"connect, bad id", [&] { Q_EMIT w.connect_device("desk"); }, ""},
        {"connect by address", [&] { Q_EMIT w.connect_address(" 192.0.2.1 "); }, R"(ConnectAddress(" 192.0.2.1 "))"},
        {"disconnect", [&] { Q_EMIT w.disconnect_device(peer); }, "Disconnect(" + id.to_string() + ")"},
        {"forget", [&] { Q_EMIT w.forget_device(peer); }, "ForgetDevice(" + id.to_string() + ")"},
        {"forget, bad id", [&] { Q_EMIT w.forget_device(""); }, ""},
        {"extend when not extending", [&] { Q_EMIT w.set_extending(peer, false); }, "ExtendStart(" + id.to_string() + ")"},
        {"extend when extending", [&] { Q_EMIT w.set_extending(peer, true); }, "ExtendStop(" + id.to_string() + ")"},
        {"setup action", [&] { Q_EMIT w.setup_action("firewall"); }, R"(SetupAction("firewall"))"},
        {"place", [&] { Q_EMIT w.place_device(peer, 1920.5, -3); }, ""},  // checked below
        {"unplace", [&] { Q_EMIT w.unplace_device(peer); }, "UnplaceDevice(" + id.to_string() + ")"},
        {"tidy", [&] { Q_EMIT w.tidy_layout(); }, "TidyLayout"},
        {"web bridge", [&] { Q_EMIT w.set_web_bridge(true); }, "SetWebBridge(true)"},
        {"crash report", [&] { Q_EMIT w.send_crash_report(); }, "SendCrashReport"},
        {"crash card dismissed", [&] { Q_EMIT w.dismiss_crash_card(); }, "DismissCrashNotice"},
        {"check updates", [&] { Q_EMIT w.check_for_updates(); }, "CheckUpdates"},
        {"self update", [&] { Q_EMIT w.start_self_update(); }, "SelfUpdate"},
        {"open link", [&] { Q_EMIT w.open_link("https://x.example/a"); }, R"(OpenUrl("https://x.example/a"))"},
        {"website", [&] { Q_EMIT w.open_website(); }, "OpenUrl(\"" + std::string(ui_logic::website_url) + "\")"},
        {"docs", [&] { Q_EMIT w.open_documentation(); }, "OpenUrl(\"" + std::string(ui_logic::documentation_url) + "\")"},
        {"input lock", [&] { Q_EMIT w.set_input_lock(true); }, "SetInputLock(true)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        auto sent = fx.commands();
        if (std::string_view(c.what) == "place") {
            ASSERT_EQ(sent.size(), 1u);
            auto* p = sent[0].get_if<cmd::PlaceDevice>();
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->peer, id);
            EXPECT_EQ(p->x, 1920.5);
            EXPECT_EQ(p->y, -3);
            continue;
        }
        if (c.debug.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(app::core::command::debug_text(sent[0]), c.debug);
    }
}

TEST(UiWiring, UnparsableIdsAreRefusedWithALogLine) {
    Capture cap(Level::debug);
    Wired fx;
    auto& w = fx.mw();
    w.set_trust_prompt_device_id("");
    w.set_trust_prompt_visible(true);
    Q_EMIT w.trust_device(true);
    EXPECT_FALSE(w.trust_prompt_visible());  // hidden all the same
    Q_EMIT w.cancel_transfer(peer, "not a number");
    Q_EMIT w.cancel_transfer("x", "5");
    Q_EMIT w.device_settings_changed("x", 1, 1, 1, false, false);
    EXPECT_TRUE(fx.commands().empty());
    EXPECT_EQ(cap.find("quillomare::ui_wiring", "refusing").size(), 4u);
}

TEST(UiWiring, TrustNoticesTransfersAndDeviceSettings) {
    Wired fx;
    auto& w = fx.mw();
    const auto id = *core::parse_uuid(peer.toStdString());

    w.set_trust_prompt_device_id(peer);
    w.set_trust_prompt_visible(true);
    Q_EMIT w.trust_device(false);
    auto sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(app::core::command::debug_text(sent[0]), "TrustDevice(" + id.to_string() + ", false)");

    // A notice without a link only dismisses; one with a link opens it first.
    w.set_notice_id("18446744073709551615");
    w.set_notice_link("");
    w.set_notice_visible(true);
    Q_EMIT w.notice_action();
    sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::DismissNotice>()->id, 18446744073709551615ull);
    EXPECT_FALSE(w.notice_visible());
    w.set_notice_link("https://x.example/n");
    Q_EMIT w.notice_action();
    sent = fx.commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].is<cmd::OpenUrl>());
    EXPECT_TRUE(sent[1].is<cmd::DismissNotice>());
    // An id that is not a number sends nothing but still hides the notice.
    w.set_notice_id("12ab");
    w.set_notice_visible(true);
    Q_EMIT w.dismiss_notice();
    EXPECT_TRUE(fx.commands().empty());
    EXPECT_FALSE(w.notice_visible());

    // Transfer ids beyond 31 and 32 bits come back whole.
    for (std::uint64_t tid : {0x80000001ull, 0xFFFF'FFFF'FFFF'FFFFull}) {
        Q_EMIT w.cancel_transfer(peer, QString::number(tid));
        sent = fx.commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].get_if<cmd::CancelTransfer>()->id, tid);
        EXPECT_EQ(sent[0].get_if<cmd::CancelTransfer>()->peer, id);
    }

    Q_EMIT w.device_settings_changed(peer, 1.1, 2.5, 0.75, true, false);
    sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    const auto* s = sent[0].get_if<cmd::SetDeviceSettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->settings.pointer_gain, 1.1);
    EXPECT_EQ(s->settings.pointer_accel, 2.5);
    EXPECT_EQ(s->settings.scroll_speed, 0.75);
    EXPECT_TRUE(s->settings.scroll_natural);
    EXPECT_FALSE(s->settings.translate_modifiers);
    EXPECT_EQ(s->settings.edge, core::EdgePreference::Auto);
    EXPECT_EQ(s->settings.align, 0.0);

    Q_EMIT w.report_issue();
    sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::OpenUrl>()->url, ui_logic::issue_link("0.1.0 (b155)"));
}

TEST(UiWiring, SettingsSaveSendsCommittedValuesOnly) {
    Wired fx;
    fx.config.cloud = true;  // the start-up value, carried in every record
    fx.cells->release_idle_main_window();
    fx.window().hide();
    fx.cells->release_idle_main_window();
    ASSERT_NE(fx.open(), nullptr);
    (void)fx.commands();
    auto& w = fx.mw();
    bool tray_hotkeys = true;
    fx.cells->tray_hotkeys = [&](bool on) { tray_hotkeys = on; };

    w.set_device_name_edit("Typed, not committed");
    w.set_drop_folder_edit("/typed");
    w.set_switch_hotkeys(false);
    w.set_theme_index(5);
    Q_EMIT w.save_settings();
    auto sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    auto* c = sent[0].get_if<cmd::UpdateConfig>();
    ASSERT_TRUE(c && c->config);
    EXPECT_EQ(c->config->device_name, "Desk");
    EXPECT_EQ(c->config->drop_folder, "");
    EXPECT_EQ(c->config->theme, core::Theme::System);
    EXPECT_FALSE(c->config->switch_hotkeys);
    EXPECT_TRUE(c->config->cloud);
    EXPECT_FALSE(tray_hotkeys);

    // Committing takes both fields into one record.
    w.commit_settings();
    sent = fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    c = sent[0].get_if<cmd::UpdateConfig>();
    EXPECT_EQ(c->config->device_name, "Typed, not committed");
    EXPECT_EQ(c->config->drop_folder, "/typed");
}

TEST(UiWiring, OpenDeviceCopiesTheRow) {
    Wired fx;
    auto& w = fx.mw();
    app::core::devices::DeviceView v;
    v.device.uuid = *core::parse_uuid(peer.toStdString());
    v.device.name = "Laptop";
    v.device.trusted = true;
    v.settings.pointer_gain = 2.25;
    v.settings.translate_modifiers = true;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    ui_pump::apply_message(app::core::lifecycle::ui::Devices{{v}}, ctx);
    w.set_arrangement_open(true);
    Q_EMIT w.open_device("missing");
    EXPECT_FALSE(w.device_settings_open());
    Q_EMIT w.open_device(peer);
    EXPECT_TRUE(w.device_settings_open());
    EXPECT_FALSE(w.arrangement_open());
    EXPECT_EQ(w.device_settings_id(), peer);
    EXPECT_EQ(w.device_settings_name(), "Laptop");
    EXPECT_EQ(w.device_pointer_speed(), 2.25);
    EXPECT_TRUE(w.device_swap_cmd_ctrl());
    EXPECT_TRUE(w.device_settings_row_flag());
    EXPECT_TRUE(fx.commands().empty());
}

}  // namespace
}  // namespace quillomare::exe::testing::ui_wiring_test

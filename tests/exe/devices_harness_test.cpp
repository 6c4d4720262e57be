// The devices pages against real cores over loopback: connect by address with the core's
// own texts, pairing through both windows' buttons, and the device settings page against
// the core's real config.toml.

#include "ui_computer.h"

#include <gtest/gtest.h>

namespace quillomare::exe::testing::devices_harness_test {
namespace {

using namespace std::chrono_literals;
using quillomare::testing::CoreOptions;
using quillomare::testing::Harness;

// config.toml as the core wrote it; defaults while it is absent or half written.
core::Config stored_config(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return core::default_config(core::FixedEnvironment{});
    auto parsed = core::parse_config(quillomare::testing::read_all(file), core::FixedEnvironment{});
    return parsed ? *parsed : core::default_config(core::FixedEnvironment{});
}

QString id_of(const Computer& c) { return QString::fromStdString(c.core.uuid().to_string()); }

struct Form {
    UiFixture& fx;
    QQuickItem* form() const {
        auto* empty = fx.find("empty_address_form");
        return empty ? empty : fx.loaded("connect_address_sheet");
    }
    void connect(const QString& text) const {
        fx.find_in(form(), "address_field")->setProperty("text", text);
        fx.click(fx.find_in(form(), "address_connect"));
    }
    QQuickItem* status_line() const {
        return fx.find_in(form(), "address_status_line")->property("item").value<QQuickItem*>();
    }
    bool shows(const QString& state, const QString& text) const {
        fx.settle();
        auto* line = status_line();
        return fx.mw().address_status_state() == state && line && line->property("text").toString() == text;
    }
};

TEST(DevicesHarness, ConnectByAddressShowsTheCoresTextsAndEndsInFoundOnALoopbackPeer) {
    Harness h;
    Computer a(h, "alpha");
    Computer b(h, "bravo");
    a.fx.config.device_name = "alpha";
    b.fx.config.device_name = "bravo";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    Form form{a.fx};

    struct Case {
        const char* typed;
        const char* text;
    };
    // Decided before any lookup: no network is involved.
    const Case failures[] = {
        {"", "Type the other computer's address — Quillomare shows it there, under \"This computer\"."},
        {"   ", "Type the other computer's address — Quillomare shows it there, under \"This computer\"."},
        {"a b",
         "\"a b\" doesn't look like an address. Type it the way Quillomare shows it on the other computer, like "
         "192.168.1.23."},
        {"10.0.0.1:99999", "\"99999\" is not a port number."},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.typed);
        form.connect(QString::fromUtf8(c.typed));
        ASSERT_TRUE(wait_until([&] { return form.shows("failed", QString::fromUtf8(c.text)); }))
            << a.fx.mw().address_status_text().toStdString();
        EXPECT_EQ(form.status_line()->property("color").value<QColor>(), QColor("#FF9F0A"));
        a.fx.mw().set_address_status_text({});  // the next attempt's answer is told apart
    }
    a.fx.shot("harness-address-failed");

    // The second core's loopback address: working, then "Found …", and the prompt on both.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(b.core.listener_port());
    form.connect(address);
    ASSERT_TRUE(wait_until([&] {
        return form.shows("done", "Found bravo. Check that both screens show the same code, then confirm.") ||
               form.shows("done", "Found " + address + ". Check that both screens show the same code, then confirm.");
    })) << a.fx.mw().address_status_state().toStdString() << ": " << a.fx.mw().address_status_text().toStdString();
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));
    EXPECT_EQ(a.fx.mw().trust_prompt_fingerprint(), b.fx.mw().trust_prompt_fingerprint());
    EXPECT_TRUE(a.fx.mw().address_form_open());
    a.fx.settle();
    a.fx.shot("harness-address-found");

    // Rejected here: the line no longer asks to check the code.
    a.fx.timers.advance(1s);
    a.fx.click(a.fx.find("trust_reject"));
    ASSERT_TRUE(wait_until([&] {
        return form.shows("failed", "Not paired with bravo: the code was not confirmed.") ||
               form.shows("failed", "Not paired with " + address + ": the code was not confirmed.");
    })) << a.fx.mw().address_status_state().toStdString() << ": " << a.fx.mw().address_status_text().toStdString();
    a.fx.shot("harness-address-rejected");
}

TEST(DevicesHarness, TwoCoresPairThroughTheirButtonsAndForgetFromTheSettingsPage) {
    Harness h;
    Computer a(h, "alpha");
    Computer b(h, "bravo");
    a.fx.config.device_name = "alpha";
    b.fx.config.device_name = "bravo";
    ASSERT_NE(a.fx.open(), nullptr);
    ASSERT_NE(b.fx.open(), nullptr);
    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered") && a.fx.device_row(id_of(b)); }));
    a.fx.click(a.fx.find_in(a.fx.device_row(id_of(b)), "device_connect_button"));
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().trust_prompt_visible() && b.fx.mw().trust_prompt_visible(); }));

    // Right after the prompt appears a click does not count.
    a.fx.click(a.fx.find("trust_accept"));
    EXPECT_TRUE(a.fx.mw().trust_prompt_visible());
    a.fx.timers.advance(500ms);
    b.fx.timers.advance(500ms);
    a.fx.click(a.fx.find("trust_accept"));
    b.fx.click(b.fx.find("trust_accept"));
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "connected") && b.row_is(a.core.uuid(), "connected"); }));
    a.fx.settle();
    auto* button = a.fx.find_in(a.fx.device_row(id_of(b)), "device_connect_button");
    EXPECT_EQ(button->property("text").toString(), "Disconnect");
    a.fx.shot("harness-paired-row");

    // Forget from the settings page: the core's hint follows and the trust is gone.
    a.fx.click(a.fx.find_in(a.fx.device_row(id_of(b)), "device_name"));
    ASSERT_TRUE(a.fx.mw().device_settings_open());
    ASSERT_NE(a.fx.loaded("trust_section"), nullptr);
    a.fx.shot("harness-device-settings");
    a.fx.click(a.fx.find("forget_device"));
    EXPECT_FALSE(a.fx.mw().device_settings_open());
    ASSERT_TRUE(wait_until([&] { return a.fx.mw().hint_text().startsWith("Forgot 'bravo'"); }))
        << a.fx.mw().hint_text().toStdString();
    ASSERT_TRUE(wait_until([&] {
        auto r = a.row_of(b.core.uuid());
        return !r || !r->value("flag").toBool();
    }));
    const auto trusts = quillomare::testing::read_all(a.core.folder() / "trusted_devices.toml");
    EXPECT_EQ(trusts.find(b.core.uuid().to_string()), std::string::npos);
}

TEST(DevicesHarness, DoneKeepsAStoredGainAndPlacementInTheRealConfigFile) {
    Harness h;
    Computer b(h, "bravo");
    const std::string peer = b.core.uuid().to_string();
    Computer a(h, "alpha", [&](CoreOptions& o) {
        core::DeviceSettings s;
        s.pointer_gain = 10.0;
        s.edge = core::EdgePreference::Left;
        s.align = 0.25;
        o.settings.devices[peer] = s;
    });
    a.fx.config.device_name = "alpha";
    ASSERT_NE(a.fx.open(), nullptr);
    a.hears(b);
    ASSERT_TRUE(wait_until([&] { return a.row_is(b.core.uuid(), "discovered") && a.fx.device_row(id_of(b)); }));
    a.fx.click(a.fx.find_in(a.fx.device_row(id_of(b)), "device_name"));
    ASSERT_TRUE(a.fx.mw().device_settings_open());
    EXPECT_EQ(a.fx.find("pointer_speed_label")->property("text").toString(), "Pointer speed  (10×)");

    // Natural scroll alone changed: the file holds it under its own key, the gain of 10
    // and the stored placement unchanged.
    a.fx.click(a.fx.find("natural_scroll_switch"));
    a.fx.click(a.fx.find("header_button"));
    const auto file = a.core.folder() / "config.toml";
    ASSERT_TRUE(wait_until([&] {
        auto cfg = stored_config(file);
        auto it = cfg.devices.find(peer);
        return it != cfg.devices.end() && it->second.scroll_natural;
    })) << quillomare::testing::read_all(file);
    const auto cfg = stored_config(file);
    const auto& stored = cfg.devices.at(peer);
    EXPECT_EQ(stored.pointer_gain, 10.0);
    EXPECT_EQ(stored.edge, core::EdgePreference::Left);
    EXPECT_EQ(stored.align, 0.25);
    EXPECT_FALSE(stored.translate_modifiers);
    const auto text = quillomare::testing::read_all(file);
    EXPECT_NE(text.find("scroll_natural = true"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillomare::exe::testing::devices_harness_test

// The device settings page and the header in a real window: the labels, a stored value
// outside a slider's range kept unless the slider moves, what "Done" sends, the tip, and
// the header's texts and buttons for each page.

#include "ui_fixture.h"

#include "exe/ui_pump.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace quillomare::exe::testing::device_settings_page_test {
namespace {

using namespace std::chrono_literals;
namespace ui_msg = app::core::lifecycle::ui;
namespace command = app::core::command;
namespace cmd = app::core::command::cmd;
using app::core::devices::DeviceState;
using app::core::devices::DeviceView;

core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}
QString id_text(std::uint8_t b) { return QString::fromStdString(uuid(b).to_string()); }

struct Window {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};
    explicit Window(QSize size = {}, core::Theme theme = core::Theme::System) {
        fx.config.theme = theme;
        EXPECT_NE(fx.open(size), nullptr);
        (void)fx.commands();
        apply(ui_msg::ExtendAvailable{true});
    }
    void apply(ui_pump::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    std::vector<command::Command> sent() { return fx.commands(); }
    ui::MainWindowModel& mw() { return fx.mw(); }
    QString text(const char* item) { return fx.find(item)->property("text").toString(); }
    // Opens the page from the device's row, as a click does.
    void open_row(std::uint8_t id) {
        fx.click(fx.find_in(fx.device_row(id_text(id)), "device_name"));
        ASSERT_TRUE(mw().device_settings_open());
    }
};

DeviceView view(std::uint8_t id, std::string name) {
    DeviceView v;
    v.device.uuid = uuid(id);
    v.device.name = std::move(name);
    v.device.state = DeviceState::Connected;
    v.device.os = core::OsKind::Linux;
    v.device.trusted = true;
    return v;
}

TEST(DeviceSettingsPage, AStoredValueOutsideTheRangeIsKeptUntilItsSliderMoves) {
    Window w;
    auto v = view(2, "Desk");
    v.settings.pointer_gain = 10.0;
    v.settings.pointer_accel = 1.45;
    v.settings.scroll_speed = 0.25;
    v.settings.edge = core::EdgePreference::Top;
    v.settings.align = 0.75;
    w.apply(ui_msg::Devices{{v}});
    w.open_row(2);
    EXPECT_EQ(w.text("pointer_speed_label"), "Pointer speed  (10×)");
    EXPECT_EQ(w.text("fast_move_label"), "Fast-move boost  (1.5×)");
    EXPECT_EQ(w.text("scroll_speed_label"), "Scroll speed  (0.3×)");
    auto* slider = w.fx.find("pointer_speed_slider");
    EXPECT_DOUBLE_EQ(slider->property("position").toDouble(), 1.0);  // at its end
    EXPECT_DOUBLE_EQ(w.mw().device_pointer_speed(), 10.0);
    w.fx.shot("device-settings");

    // Done untouched sends the copied values unrounded, over the stored placement fields.
    w.fx.click(w.fx.find("header_button"));
    auto sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    auto* s = sent[0].get_if<cmd::SetDeviceSettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->peer, uuid(2));
    EXPECT_EQ(s->settings.pointer_gain, 10.0);
    EXPECT_EQ(s->settings.pointer_accel, 1.45);
    EXPECT_EQ(s->settings.scroll_speed, 0.25);
    EXPECT_EQ(s->settings.edge, core::EdgePreference::Top);
    EXPECT_EQ(s->settings.align, 0.75);
    EXPECT_FALSE(w.mw().device_settings_open());

    // Moving the slider clamps into its range.
    w.open_row(2);
    slider = w.fx.find("pointer_speed_slider");
    QTest::mouseClick(&w.fx.window(), Qt::LeftButton, Qt::NoModifier,
                      slider->mapToScene(QPointF(slider->width() / 2, slider->height() / 2)).toPoint());
    w.fx.settle();
    EXPECT_LE(w.mw().device_pointer_speed(), 4.0);
    EXPECT_GE(w.mw().device_pointer_speed(), 0.2);
    EXPECT_NE(w.text("pointer_speed_label"), "Pointer speed  (10×)");
}

TEST(DeviceSettingsPage, LabelsNotesTipAndWhatTheRowCopies) {
    Window w;
    auto v = view(2, "");
    v.settings.pointer_gain = std::nan("");
    v.device.trusted = false;
    w.apply(ui_msg::Devices{{v}});
    w.open_row(2);
    EXPECT_EQ(w.text("pointer_speed_label"), "Pointer speed  (—×)");
    EXPECT_EQ(w.text("natural_scroll_note"), "Invert the scroll direction sent to .");
    // Not trusted: nothing to forget.
    EXPECT_FALSE(w.fx.find("trust_section")->property("active").toBool());
    EXPECT_TRUE(w.fx.find("extended_display_section")->property("active").toBool());

    // The tip opens and closes its popup; a page opened anew starts with it closed.
    auto* tip = w.fx.find("extend_help_tip");
    auto* popup = w.fx.find("extend_help_popup");
    w.fx.click(tip);
    EXPECT_TRUE(popup->property("active").toBool());
    w.fx.shot("device-settings-tip");
    w.fx.click(tip);
    EXPECT_FALSE(popup->property("active").toBool());
    w.fx.click(tip);
    w.fx.click(w.fx.find("header_button"));
    (void)w.sent();
    w.open_row(2);
    EXPECT_FALSE(w.fx.find("extend_help_popup")->property("active").toBool());

    // A device-list update while the page is open changes nothing on it.
    auto offline = view(2, "Renamed");
    offline.device.state = DeviceState::Offline;
    offline.settings.pointer_gain = 3.0;
    w.apply(ui_msg::Devices{{offline}});
    EXPECT_EQ(w.text("header_title"), "");
    EXPECT_EQ(w.text("pointer_speed_label"), "Pointer speed  (—×)");

    // "Open Arrangement" sends nothing; the next opening takes the row's values again.
    w.fx.click(w.fx.find("open_arrangement"));
    EXPECT_TRUE(w.mw().arrangement_open());
    EXPECT_TRUE(w.sent().empty());
    w.mw().set_arrangement_open(false);
    w.fx.settle();
    w.open_row(2);
    EXPECT_EQ(w.text("header_title"), "Renamed");
    EXPECT_EQ(w.text("pointer_speed_label"), "Pointer speed  (3×)");
}

TEST(DeviceSettingsPage, AtTheSmallestWindowTheColumnScrollsAndKeepsItsInset) {
    for (auto theme : {core::Theme::Light, core::Theme::Dark}) {
        Window w(QSize(360, 480), theme);
        w.apply(ui_msg::Devices{{view(2, "Desk")}});
        w.open_row(2);
        auto* label = w.fx.find("pointer_speed_label");
        auto* slider = w.fx.find("pointer_speed_slider");
        // Inset 16 px inside the page, which is itself 16 px in.
        EXPECT_DOUBLE_EQ(label->mapToScene(QPointF(0, 0)).x(), 32);
        EXPECT_DOUBLE_EQ(slider->mapToScene(QPointF(slider->width(), 0)).x(), 360 - 32)
            << label->implicitWidth() << " " << label->width() << " " << slider->width() << " "
            << label->parentItem()->width() << " " << label->parentItem()->parentItem()->width();
        // Too narrow for a 160 px slider and the whole label: the label stays whole.
        for (const char* name : {"pointer_speed_label", "fast_move_label", "scroll_speed_label"})
            EXPECT_FALSE(w.fx.find(name)->property("truncated").toBool()) << name;
        EXPECT_GE(slider->width(), 80);
        auto* page = w.fx.loaded("DeviceSettingsPage");
        ASSERT_NE(page, nullptr);
        EXPECT_GT(page->property("contentHeight").toDouble(), page->height());
        w.fx.shot(std::string("device-settings-360-") + (theme == core::Theme::Dark ? "dark" : "light"));
    }
}

TEST(DeviceSettingsPage, TheLabelTakesTheLocalesDecimalSeparator) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    {
        Window w;
        w.mw().set_device_pointer_speed(1.5);
        w.mw().set_device_settings_open(true);
        w.fx.settle();
        EXPECT_EQ(w.text("pointer_speed_label"), "Pointer speed  (1,5×)");
    }
    QLocale::setDefault(before);
}

TEST(DeviceSettingsPage, ForgetIsOfferedForATrustedComputerAndSendsAtOnce) {
    Window w;
    w.apply(ui_msg::Devices{{view(2, "Desk")}});
    w.open_row(2);
    auto* forget = w.fx.loaded("trust_section");
    ASSERT_NE(forget, nullptr);
    EXPECT_EQ(w.text("forget_note"), "Revoke trust for Desk and disconnect it. It must pair again to reconnect.");
    w.fx.click(w.fx.find("forget_device"));
    auto sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(command::debug_text(sent[0]), "ForgetDevice(" + uuid(2).to_string() + ")");
    EXPECT_FALSE(w.mw().device_settings_open());
}

TEST(Header, TitleButtonsBadgeAndDoneOrder) {
    Window w;
    auto& mw = w.mw();
    auto setup = [&] { return w.fx.loaded("setup_button"); };
    struct Case {
        bool device, settings, setup;
        const char *title, *button;
        bool setup_present;
    };
    const Case cases[] = {
        {false, false, false, "Quillomare", "Settings", true},
        {false, true, false, "Settings", "Done", false},
        {true, false, false, "Desk", "Done", false},
        {false, false, true, "Setup", "Done", false},
        {true, true, false, "Desk", "Done", false},
        {false, true, true, "Settings", "Done", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        mw.set_device_settings_name("Desk");
        mw.set_device_settings_open(c.device);
        mw.set_settings_open(c.settings);
        mw.set_setup_open(c.setup);
        w.fx.settle();
        EXPECT_EQ(w.text("header_title"), c.title);
        EXPECT_EQ(w.text("header_button"), c.button);
        EXPECT_EQ(setup() != nullptr, c.setup_present);
    }

    // Both pages open: the first Done saves and closes the device page only, the second
    // commits the settings.
    mw.set_device_settings_id(id_text(2));
    mw.set_device_pointer_speed(2.25);
    mw.set_device_natural_scroll(true);
    mw.set_device_swap_cmd_ctrl(false);
    mw.set_device_settings_open(true);
    mw.set_settings_open(true);
    mw.set_setup_open(false);
    w.fx.settle();
    w.fx.click(w.fx.find("header_button"));
    auto sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    auto* s = sent[0].get_if<cmd::SetDeviceSettings>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->settings.pointer_gain, 2.25);
    EXPECT_TRUE(s->settings.scroll_natural);
    EXPECT_FALSE(s->settings.translate_modifiers);
    EXPECT_EQ(s->settings.edge, core::EdgePreference::Auto);  // no stored record: auto, 0
    EXPECT_EQ(w.text("header_title"), "Settings");
    w.fx.click(w.fx.find("header_button"));
    sent = w.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].get_if<cmd::UpdateConfig>(), nullptr);
    EXPECT_FALSE(mw.settings_open());

    // Checklist and settings: the title says Settings, Done closes the checklist first.
    mw.set_settings_open(true);
    mw.set_setup_open(true);
    w.fx.settle();
    w.fx.click(w.fx.find("header_button"));
    EXPECT_FALSE(mw.setup_open());
    EXPECT_TRUE(mw.settings_open());
    mw.set_settings_open(false);
    w.fx.settle();

    // The badge inside the Setup button.
    mw.set_setup_needs_attention(true);
    w.fx.settle();
    auto* button = setup();
    ASSERT_NE(button, nullptr);
    auto* badge = w.fx.find_in(button, "setup_badge");
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->position(), QPointF(button->implicitWidth() - 10, 2));
    EXPECT_EQ(badge->size(), QSizeF(8, 8));
    EXPECT_TRUE(colour_near(w.fx.grab().pixelColor(badge->mapToScene(QPointF(4, 4)).toPoint()), QColor("#FF9F0A")));
    EXPECT_GE(button->height(), 32);
    w.fx.shot("header-badge");
    mw.set_setup_needs_attention(false);
    w.fx.settle();
    EXPECT_FALSE(badge->isVisible());

    // A long name is cut; Done stays whole at the right edge.
    mw.set_device_settings_name(QString(120, QLatin1Char('M')));
    mw.set_device_settings_open(true);
    w.fx.settle();
    EXPECT_TRUE(w.fx.find("header_title")->property("truncated").toBool());
    auto* done = w.fx.find("header_button");
    EXPECT_DOUBLE_EQ(done->mapToScene(QPointF(done->width(), 0)).x(), w.fx.window().width() - 16);
    EXPECT_GE(done->height(), 32);
}

}  // namespace
}  // namespace quillomare::exe::testing::device_settings_page_test

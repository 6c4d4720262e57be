// The devices page in a real window fed by real Devices messages: which children exist,
// the empty state, each row's look in every link state, what the row's buttons send, and
// the connect-by-address form's states.

#include "ui_fixture.h"

#include "exe/ui_pump.h"
#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include <QQmlComponent>
#include <QQuickImageProvider>
#include <QSignalSpy>
#include <QTest>

namespace quillomare::exe::testing::devices_page_test {
namespace {

using namespace std::chrono_literals;
namespace ui_msg = app::core::lifecycle::ui;
namespace cmd = app::core::command;
using app::core::devices::DeviceState;
using app::core::devices::DeviceView;

core::Uuid uuid(std::uint8_t b) {
    core::Uuid u;
    u.bytes.fill(b);
    return u;
}
QString id_text(std::uint8_t b) { return QString::fromStdString(uuid(b).to_string()); }

DeviceView view(std::uint8_t id, std::string name, DeviceState state) {
    DeviceView v;
    v.device.uuid = uuid(id);
    v.device.name = std::move(name);
    v.device.state = state;
    v.device.os = core::OsKind::Windows;
    return v;
}

struct Page {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};

    explicit Page(QSize size = {}, core::Theme theme = core::Theme::System) {
        fx.config.theme = theme;
        fx.cells->this_device = uuid(1);
        EXPECT_NE(fx.open(size), nullptr);
        (void)fx.commands();  // the window's ResyncUi
        apply(ui_msg::ExtendAvailable{true});
    }
    void apply(ui_pump::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    void rows(int n) {
        std::vector<DeviceView> views;
        for (int i = 0; i < n; ++i) views.push_back(view(static_cast<std::uint8_t>(10 + i), "pc" + std::to_string(i), DeviceState::Discovered));
        apply(ui_msg::Devices{views});
    }
    bool active(const char* loader) const {
        auto* l = fx.find(loader);
        return l && l->property("active").toBool();
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto& c : fx.commands()) out.push_back(cmd::debug_text(c));
        return out;
    }
    ui::MainWindowModel& mw() { return fx.mw(); }
};

TEST(DevicesPage, ChildrenFollowTheRowsAndTheAddressForm) {
    struct Case {
        int rows;
        bool form_open;
        bool empty, list, link, sheet;
    };
    const Case cases[] = {
        {0, false, true, false, false, false}, {0, true, true, false, false, false},
        {1, false, false, true, true, false},  {1, true, false, true, false, true},
        {3, false, false, true, true, false},  {3, true, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows, form open " << c.form_open);
        Page p;
        p.mw().set_address_form_open(c.form_open);
        p.rows(c.rows);
        EXPECT_EQ(p.active("devices_empty"), c.empty);
        EXPECT_EQ(p.active("devices_list_slot"), c.list);
        EXPECT_EQ(p.active("connect_address_link"), c.link);
        EXPECT_EQ(p.active("connect_address_sheet"), c.sheet);
        // No preview card for one placed computer or none: the heading comes first.
        EXPECT_EQ(p.fx.find("devices_heading")->y(), 0);
        if (c.list) {
            EXPECT_EQ(p.fx.device_rows().size(), static_cast<std::size_t>(c.rows));
        }
    }
}

TEST(DevicesPage, AStatusWhileEmptyBringsTheSheetWithTheFirstRowAndTypedTextGoesWithItsForm) {
    Page p;
    p.apply(ui_msg::AddressStatus{"Looking for desk…", 0});
    EXPECT_TRUE(p.mw().address_form_open());
    // The empty state's own form shows the status.
    auto* empty_form = p.fx.find("empty_address_form");
    ASSERT_NE(empty_form, nullptr);
    auto* status = p.fx.find_in(empty_form, "address_status_line")->property("item").value<QQuickItem*>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("text").toString(), "Looking for desk…");

    p.rows(1);
    EXPECT_TRUE(p.active("connect_address_sheet"));
    EXPECT_FALSE(p.active("connect_address_link"));
    auto* sheet = p.fx.loaded("connect_address_sheet");
    ASSERT_NE(sheet, nullptr);
    auto* sheet_status = p.fx.find_in(sheet, "address_status_line")->property("item").value<QQuickItem*>();
    ASSERT_NE(sheet_status, nullptr);
    EXPECT_EQ(sheet_status->property("text").toString(), "Looking for desk…");

    // Typed text is the form's own: gone once the list empties and fills again.
    p.fx.find_in(sheet, "address_field")->setProperty("text", "10.0.0.9");
    p.rows(0);
    p.rows(2);
    sheet = p.fx.loaded("connect_address_sheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(p.fx.find_in(sheet, "address_field")->property("text").toString(), "");
}

TEST(DevicesPage, TheLinkShowsOwnAddressesAndOpensTheSheet) {
    Page p;
    p.rows(1);
    auto* addresses = p.fx.find("link_own_addresses");
    ASSERT_NE(addresses, nullptr);
    EXPECT_FALSE(addresses->isVisible());  // no address known: only the link
    EXPECT_TRUE(p.fx.find("connect_by_address")->isVisible());
    p.apply(ui_msg::OwnAddresses{{"192.168.1.5:41418", "10.0.0.2:41418"}});
    EXPECT_EQ(addresses->property("text").toString(), "This computer: 192.168.1.5:41418 · 10.0.0.2:41418 ·");
    EXPECT_TRUE(addresses->isVisible());
    p.fx.click(p.fx.find("connect_by_address"));
    EXPECT_TRUE(p.mw().address_form_open());
    EXPECT_TRUE(p.active("connect_address_sheet"));
    EXPECT_TRUE(p.sent().empty());
}

TEST(DevicesPage, EveryChildFollowsTheWindowWidth) {
    for (int width : {360, 900}) {
        SCOPED_TRACE(width);
        Page p(QSize(width, 700));
        p.rows(2);
        for (const char* name : {"devices_heading", "devices_list_slot", "connect_address_link"})
            EXPECT_EQ(p.fx.find(name)->width(), width - 32) << name;
        p.mw().set_address_form_open(true);
        p.fx.settle();
        EXPECT_EQ(p.fx.find("connect_address_sheet")->width(), width - 32);
        EXPECT_EQ(p.fx.loaded("connect_address_sheet")->width(), width - 32);
        p.fx.shot("devices-page-" + std::to_string(width));
    }
}

TEST(DevicesEmptyState, FormWidthHintAndTheSetupGuide) {
    struct Case {
        int window;
        double form;
    };
    for (const auto c : {Case{420, 372}, Case{428, 380}, Case{800, 380}, Case{360, 312}}) {
        SCOPED_TRACE(c.window);
        Page p(QSize(c.window, 700));
        auto* form = p.fx.find("empty_address_form");
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->width(), c.form);
        const double content = c.window - 32;
        EXPECT_DOUBLE_EQ(form->mapToItem(p.fx.loaded("devices_empty"), QPointF(0, 0)).x(), (content - c.form) / 2);
        auto* hint = p.fx.find("empty_hint");
        EXPECT_EQ(hint->property("lineCount").toInt(), 2);
        EXPECT_EQ(hint->property("horizontalAlignment").toInt(), Qt::AlignHCenter);
    }
    Page p;
    p.fx.shot("devices-empty");
    p.fx.click(p.fx.find("open_setup_guide"));
    EXPECT_TRUE(p.mw().setup_open());
    EXPECT_EQ(p.fx.find("header_title")->property("text").toString(), "Setup");
    EXPECT_EQ(p.fx.find("header_button")->property("text").toString(), "Done");
}

// The row of one device, as a real Devices message shows it.
TEST(DeviceRow, StateTable) {
    struct State {
        DeviceState state;
        const char* word;
        QColor dot;
        bool extend;
        const char* button;
        bool enabled;
    };
    const State states[] = {
        {DeviceState::Discovered, "discovered", QColor("#34C759"), false, "Connect", true},
        {DeviceState::Connecting, "connecting", QColor("#FF9F0A"), false, "Connect", true},
        {DeviceState::Authenticating, "authenticating", QColor("#FF9F0A"), false, "Connect", true},
        {DeviceState::Connected, "connected", QColor("#30D158"), true, "Disconnect", true},
        {DeviceState::Reconnecting, "reconnecting", QColor("#FF9F0A"), false, "Connect", true},
        {DeviceState::Offline, "offline", QColor("#98989D"), false, "Connect", false},
    };
    Page p;
    const QString note = "older version (build 3) — update that computer";
    for (const auto& s : states)
        for (bool with_note : {false, true})
            for (bool left : {false, true}) {
                SCOPED_TRACE(::testing::Message() << s.word << " note " << with_note << " left " << left);
                DeviceView v = view(7, "Desk", s.state);
                if (with_note) v.version_note = note.toStdString();
                v.touching_side = left ? 0 : 4;
                v.placed = left;
                p.apply(ui_msg::Devices{{v}});
                auto* row = p.fx.device_row(id_text(7));
                ASSERT_NE(row, nullptr);
                const QString expected = with_note ? "Windows  ·  " + note
                                                   : QString("Windows  ·  ") + s.word + (left ? "  ·  left edge" : "");
                auto* subtitle = p.fx.find_in(row, "device_subtitle");
                EXPECT_EQ(subtitle->property("text").toString(), expected);
                EXPECT_EQ(subtitle->property("color").value<QColor>() == QColor("#D29922"), with_note);
                auto* dot = p.fx.find_in(row, "device_state_dot");
                const QPoint centre = dot->mapToScene(QPointF(5, 5)).toPoint();
                EXPECT_TRUE(colour_near(p.fx.grab().pixelColor(centre), s.dot));
                EXPECT_EQ(p.fx.find_in(row, "device_extend")->property("active").toBool(), s.extend);
                auto* button = p.fx.find_in(row, "device_connect_button");
                EXPECT_EQ(button->property("text").toString(), s.button);
                EXPECT_EQ(button->isEnabled(), s.enabled);
                EXPECT_GE(button->height(), 32);
            }
}

TEST(DeviceRow, HoverFillsTheRowWithTheControlBackgroundInBothSchemes) {
    for (auto theme : {core::Theme::Light, core::Theme::Dark}) {
        const bool dark = theme == core::Theme::Dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        Page p(QSize(560, 820), theme);
        auto connected = view(2, "Alpha", DeviceState::Connected);
        connected.touching_side = 1;
        auto note = view(3, "Bravo", DeviceState::Connected);
        note.version_note = "newer version (build 9) — update this computer";
        p.apply(ui_msg::Devices{{connected, note, view(4, "Charlie", DeviceState::Offline),
                                 view(5, "Delta", DeviceState::Authenticating)}});
        auto* row = p.fx.device_row(id_text(4));
        const QPoint inside = row->mapToScene(QPointF(row->width() * 0.6, 4)).toPoint();
        const QColor window = p.fx.grab().pixelColor(inside);
        EXPECT_TRUE(colour_near(window, dark ? QColor(0x1C, 0x1C, 0x1C) : QColor(0xFA, 0xFA, 0xFA)));
        p.fx.hover(p.fx.find_in(row, "device_name"));
        EXPECT_TRUE(p.fx.find_in(row, "device_row_touch")->property("containsMouse").toBool());
        // The fill animates over 120 ms.
        QTest::qWait(200);
        auto* look = ui::Theme::instance();
        EXPECT_TRUE(colour_near(p.fx.grab().pixelColor(inside), dark ? look->palette_button() : look->palette_midlight()));
        EXPECT_FALSE(colour_near(window, dark ? look->palette_button() : look->palette_midlight(), 6));
        p.fx.shot(std::string("devices-rows-") + (dark ? "dark" : "light"));
    }
}

TEST(DeviceRow, TheExtendButtonShowsOnlyWhileTheCoreSaysExtendIsAvailable) {
    Page p;
    p.apply(ui_msg::Devices{{view(2, "Alpha", DeviceState::Connected)}});
    auto shown = [&] { return p.fx.find_in(p.fx.device_row(id_text(2)), "device_extend")->property("active").toBool(); };
    EXPECT_TRUE(shown());
    p.apply(ui_msg::ExtendAvailable{false});
    EXPECT_FALSE(shown());
    EXPECT_FALSE(p.fx.mw().extend_available());
    p.apply(ui_msg::ExtendAvailable{true});
    EXPECT_TRUE(shown());
}

TEST(DeviceRow, ButtonsSendTheirCommandsAndARowClickOpensTheSettings) {
    Page p;
    auto connected = view(2, "Alpha", DeviceState::Connected);
    auto found = view(3, "Bravo", DeviceState::Discovered);
    auto offline = view(4, "Charlie", DeviceState::Offline);
    p.apply(ui_msg::Devices{{connected, found, offline}});
    auto button = [&](std::uint8_t id, const char* name) { return p.fx.find_in(p.fx.device_row(id_text(id)), name); };
    auto extend = [&](std::uint8_t id) {
        return p.fx.find_in(p.fx.device_row(id_text(id)), "device_extend")->property("item").value<QQuickItem*>();
    };
    ASSERT_NE(extend(2), nullptr);
    EXPECT_EQ(extend(2)->property("text").toString(), "Extend");
    p.fx.click(extend(2));
    p.fx.click(button(2, "device_connect_button"));
    p.fx.click(button(3, "device_connect_button"));
    p.fx.click(button(4, "device_connect_button"));  // disabled: nothing, not even the row's click
    EXPECT_FALSE(p.mw().device_settings_open());
    const auto a = uuid(2).to_string(), b = uuid(3).to_string();
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"ExtendStart(" + a + ")", "Disconnect(" + a + ")", "Connect(" + b + ")"}));

    connected.extending = true;
    p.apply(ui_msg::Devices{{connected, found, offline}});
    EXPECT_EQ(extend(2)->property("text").toString(), "Stop display");
    p.fx.click(extend(2));
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"ExtendStop(" + a + ")"}));

    // Connected → reconnecting: Extend goes at once, the main button reads Connect.
    connected.device.state = DeviceState::Reconnecting;
    p.apply(ui_msg::Devices{{connected, found, offline}});
    EXPECT_EQ(extend(2), nullptr);
    EXPECT_EQ(button(2, "device_connect_button")->property("text").toString(), "Connect");

    // An offline row still opens its settings with the row's values.
    offline.settings.pointer_gain = 2.5;
    offline.device.trusted = true;
    p.apply(ui_msg::Devices{{connected, found, offline}});
    p.fx.click(button(4, "device_name"));
    EXPECT_TRUE(p.mw().device_settings_open());
    EXPECT_EQ(p.mw().device_settings_id(), id_text(4));
    EXPECT_EQ(p.fx.find("header_title")->property("text").toString(), "Charlie");
    EXPECT_DOUBLE_EQ(p.mw().device_pointer_speed(), 2.5);
    EXPECT_TRUE(p.mw().device_settings_row_flag());
    EXPECT_TRUE(p.sent().empty());
}

TEST(DeviceRow, ARowWhoseIdIsNoUuidSendsNothing) {
    Page p;
    auto* rows = p.mw().devices();
    rows->update_rows({rows->make_row({{"name", "odd"}, {"device_id", "not-a-uuid"}, {"link_state", "connected"},
                                       {"os", "Linux"}, {"version_note", ""}, {"edge", ""}, {"extending", false}})},
                      {"device_id"});
    p.fx.settle();
    auto* row = p.fx.device_row("not-a-uuid");
    ASSERT_NE(row, nullptr);
    p.fx.click(p.fx.find_in(row, "device_connect_button"));
    p.fx.click(p.fx.find_in(row, "device_extend")->property("item").value<QQuickItem*>());
    EXPECT_TRUE(p.sent().empty());
}

TEST(DeviceRow, AnUnchangedListKeepsEveryRowAndALongNameIsCut) {
    Page p;
    const std::vector<DeviceView> list = {view(2, "Alpha", DeviceState::Connected), view(3, "Bravo", DeviceState::Discovered)};
    p.apply(ui_msg::Devices{list});
    std::vector<QQuickItem*> before = {p.fx.device_row(id_text(2)), p.fx.device_row(id_text(3))};
    QSignalSpy changed(p.mw().devices(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(p.mw().devices(), &QAbstractItemModel::modelReset);
    p.apply(ui_msg::Devices{list});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(p.fx.device_row(id_text(2)), before[0]);
    EXPECT_EQ(p.fx.device_row(id_text(3)), before[1]);

    const double short_width = p.fx.find_in(before[1], "device_connect_button")->width();
    auto long_name = list;
    long_name[1].device.name = std::string(64, 'W');
    p.apply(ui_msg::Devices{long_name});
    EXPECT_EQ(p.fx.device_row(id_text(3)), before[1]);  // changed in place
    EXPECT_TRUE(p.fx.find_in(before[1], "device_name")->property("truncated").toBool());
    EXPECT_EQ(p.fx.find_in(before[1], "device_connect_button")->width(), short_width);
}

TEST(DeviceRow, NamesAndNotesFromPeersShowLiterally) {
    Page p;
    auto v = view(2, "<img src=x> Desk", DeviceState::Connected);
    v.version_note = "<b>newer</b>";
    p.apply(ui_msg::Devices{{v}});
    auto* row = p.fx.device_row(id_text(2));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(p.fx.find_in(row, "device_name")->property("text").toString(), "<img src=x> Desk");
    EXPECT_EQ(p.fx.find_in(row, "device_name")->property("textFormat").toInt(), 0);
    EXPECT_EQ(p.fx.find_in(row, "device_subtitle")->property("text").toString(), "Windows  ·  <b>newer</b>");
    EXPECT_EQ(p.fx.find_in(row, "device_subtitle")->property("textFormat").toInt(), 0);
    p.fx.shot("devices-markup-name");
    // The settings page and the prompt show the same name literally.
    p.fx.click(p.fx.find_in(row, "device_name"));
    EXPECT_EQ(p.fx.find("header_title")->property("text").toString(), "<img src=x> Desk");
    EXPECT_EQ(p.fx.find("natural_scroll_note")->property("text").toString(),
              "Invert the scroll direction sent to <img src=x> Desk.");
    ui_msg::PairingPrompt prompt;
    prompt.device = v.device;
    prompt.code = "abcd";
    p.apply(prompt);
    EXPECT_EQ(p.fx.find("trust_name")->property("text").toString(), "It calls itself “<img src=x> Desk”");
    (void)p.fx.grab();
}

// Counts what the window asks of it: a text drawn as markup would ask for its <img>.
class ProbeImages : public QQuickImageProvider {
public:
    ProbeImages() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString&, QSize*, const QSize&) override {
        ++requests;
        return QImage(4, 4, QImage::Format_RGB32);
    }
    std::atomic<int> requests{0};
};

TEST(DevicesPage, EveryOutsideTextOnTheDevicePagesIsShownLiterally) {
    Page p;
    auto* probe = new ProbeImages;  // the engine owns it
    p.fx.engine->qml().addImageProvider("probe", probe);
    const std::string m = "<img src=\"image://probe/x\"><b>B</b>";
    auto v = view(2, m, DeviceState::Connected);
    v.device.trusted = true;
    auto noted = view(3, m, DeviceState::Discovered);
    noted.version_note = m;
    const std::vector<std::function<void()>> screens = {
        [&] {  // the empty state's form
            p.apply(ui_msg::OwnAddresses{{m}});
            p.apply(ui_msg::AddressStatus{m, 2});
        },
        [&] { p.apply(ui_msg::Devices{{v, noted}}); },  // rows, subtitle, the sheet
        [&] {
            p.mw().set_address_form_open(false);
            p.fx.settle();
        },
        [&] {  // the settings page with its notes, tip and trust section
            p.fx.click(p.fx.find_in(p.fx.device_row(id_text(2)), "device_name"));
            p.fx.click(p.fx.find("extend_help_tip"));
        },
        [&] {
            ui_msg::PairingPrompt prompt;
            prompt.device = v.device;
            prompt.code = m;
            p.apply(prompt);
        },
    };
    for (std::size_t i = 0; i < screens.size(); ++i) {
        SCOPED_TRACE(i);
        screens[i]();
        (void)p.fx.grab();
        EXPECT_EQ(probe->requests.load(), 0);
    }
    EXPECT_TRUE(p.mw().device_settings_open());
    EXPECT_TRUE(p.mw().trust_prompt_visible());
    // The probe answers when asked, so a zero above means nothing asked.
    QQmlComponent check(&p.fx.engine->qml());
    check.setData("import QtQuick\nImage { source: \"image://probe/y\" }", QUrl());
    std::unique_ptr<QObject> image(check.create());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(probe->requests.load(), 1);
}

TEST(ConnectAddressForm, ButtonStatusLineAndEnter) {
    Page p;
    auto* form = p.fx.find("empty_address_form");
    ASSERT_NE(form, nullptr);
    auto* field = p.fx.find_in(form, "address_field");
    auto* button = p.fx.find_in(form, "address_connect");
    auto status_line = [&] { return p.fx.find_in(form, "address_status_line")->property("item").value<QQuickItem*>(); };
    EXPECT_EQ(status_line(), nullptr);
    EXPECT_EQ(button->property("text").toString(), "Connect");
    EXPECT_GE(field->height(), 32);
    EXPECT_GE(field->width(), 160);

    // The button sends the text as typed, blanks and all.
    field->setProperty("text", "  desk.local ");
    p.fx.click(button);
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"ConnectAddress(\"  desk.local \")"}));

    const double plain_height = form->height();
    p.apply(ui_msg::AddressStatus{"Looking for desk.local…", 0});
    EXPECT_EQ(button->property("text").toString(), "Connecting…");
    EXPECT_FALSE(button->isEnabled());
    p.fx.click(button);
    EXPECT_TRUE(p.sent().empty());
    const QColor fg = ui::Theme::instance()->foreground();
    auto faded = [&](double k) { return ui::Theme::instance()->fade(fg, k); };
    EXPECT_EQ(status_line()->property("color").value<QColor>().rgba(), faded(0.6).rgba());
    // Enter sends whatever the state.
    field->forceActiveFocus();
    QTest::keyClick(&p.fx.window(), Qt::Key_Return);
    p.fx.settle();
    EXPECT_EQ(p.sent(), (std::vector<std::string>{"ConnectAddress(\"  desk.local \")"}));

    p.apply(ui_msg::AddressStatus{"Connected to desk.", 1});
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(status_line()->property("color").value<QColor>().rgba(), faded(0.85).rgba());
    p.apply(ui_msg::AddressStatus{std::string(12, ' ') + "No answer from desk.local. Check the address and that "
                                      "Quillomare is open there; both computers must be on the same network, and guest "
                                      "Wi-Fi keeps devices apart.",
                                  2});
    EXPECT_EQ(status_line()->property("color").value<QColor>(), QColor("#FF9F0A"));
    EXPECT_GT(status_line()->property("lineCount").toInt(), 1);
    EXPECT_EQ(status_line()->property("horizontalAlignment").toInt(), Qt::AlignHCenter);
    const double with_status = form->height();
    EXPECT_GT(with_status, plain_height);

    // Own addresses arriving later add their line and 6 px of spacing.
    p.apply(ui_msg::OwnAddresses{{"192.168.1.5:41418"}});
    auto* own = p.fx.find_in(form, "own_address_line")->property("item").value<QQuickItem*>();
    ASSERT_NE(own, nullptr);
    EXPECT_DOUBLE_EQ(form->height(), with_status + own->height() + 6);
    EXPECT_EQ(own->property("horizontalAlignment").toInt(), Qt::AlignHCenter);
    p.fx.shot("devices-empty-failed");

    // Under the list the lines start at the form's left edge.
    p.rows(1);
    p.fx.settle();
    auto* sheet = p.fx.loaded("connect_address_sheet");
    ASSERT_NE(sheet, nullptr);
    auto* sheet_own = p.fx.find_in(sheet, "own_address_line")->property("item").value<QQuickItem*>();
    EXPECT_EQ(sheet_own->property("horizontalAlignment").toInt(), Qt::AlignLeft);
    p.fx.shot("devices-sheet-failed");
}

}  // namespace
}  // namespace quillomare::exe::testing::devices_page_test

// The settings page in a real window: its rows and optional parts, what each control
// sends and when, its layout at the narrow widths, and the Web Bridge card's QR code as
// drawn, read back by a QR decoder.

#include "ui_fixture.h"

#include "exe/ui_pump.h"
#include "exe/receiver_stats.h"
#include "exe/ui/theme.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QAccessible>
#include <QTest>

#include <string>
#include <vector>

namespace quillomare::exe::testing::settings_page_test {
namespace {

namespace ui_msg = app::core::lifecycle::ui;
namespace cmd = app::core::command::cmd;

// Holds one opened settings page for a test. The order of the members matters: ctx is initialised
// from fx.cells and fx.sender, so fx has to be declared, and thereby constructed, first.
struct Page {
    UiFixture fx;
    ui_pump::ApplyContext ctx{*fx.cells, {}, fx.sender};

    // The theme is the number behind core::Theme, 1 for light and 2 for dark, and goes into the
    // config before the window opens so that the first frame already uses it. Whatever the opening
    // sent is taken and dropped at the end, so a test's first commands() holds only what the test
    // itself caused.
    explicit Page(QSize size = {}, int theme = 2) {
        fx.config.theme = static_cast<core::Theme>(theme);
        EXPECT_NE(fx.open(size), nullptr);
        fx.mw().set_settings_open(true);
        fx.settle();
        (void)fx.commands();
    }
    // Takes the path of a message from the core: the pump's apply_message changes the model, and
    // settling lets the items follow before the test looks for them.
    void apply(ui_pump::UiMessage m) {
        ui_pump::apply_message(std::move(m), ctx);
        fx.settle();
    }
    ui::MainWindowModel& mw() { return fx.mw(); }
    QQuickItem* find(const char* name) { return fx.find(name); }
    // Scene coordinates, so the result moves when the page scrolls. Take it after scrolling, never
    // before.
    QRectF rect(QQuickItem* item) const { return QRectF(item->mapToScene(QPointF(0, 0)), item->size()); }
    // Page coordinates: the page's content column.
    QRectF in_page(QQuickItem* item) { return item->mapRectToItem(find("settings_column"), QRectF(QPointF(), item->size())); }
};

// Each entry serves twice: it is the model's property name, and with "_switch" added the object
// name of its control. The switches for statistics, automatic updates and the Web Bridge are left
// out because they depend on other state or send another command.
const char* const switch_keys[] = {"auto_discover",   "auto_connect",   "clipboard_sync",
                                   "hide_remote_cursor", "keep_awake",   "close_to_tray",
                                   "launch_at_login", "switch_hotkeys", "share_keyboard"};

// Setters on the model stand for the core, clicks and keys for the user. Only the second kind may
// send a record; otherwise a config coming from the core would be echoed straight back to it.
TEST(SettingsPage, SwitchesAndTheThemeSendTheWholeRecordOnlyWhenTheUserActs) {
    Page p;
    auto& mw = p.mw();
    // A Config from the core moves the switches and sends nothing.
    mw.set_clipboard_sync(false);
    p.fx.settle();
    EXPECT_FALSE(p.find("clipboard_sync_switch")->property("checked").toBool());
    EXPECT_TRUE(p.fx.commands().empty());

    // One page serves all the keys. The count of one holds on every pass because commands() hands
    // over what was sent since the last call, so a late or doubled record would show up in the
    // next pass.
    for (const char* key : switch_keys) {
        SCOPED_TRACE(key);
        const bool before = mw.property(key).toBool();
        p.fx.click_shown(p.find((std::string(key) + "_switch").c_str()));
        EXPECT_EQ(mw.property(key).toBool(), !before);
        auto sent = p.fx.commands();
        ASSERT_EQ(sent.size(), 1u);
        auto* c = sent[0].get_if<cmd::UpdateConfig>();
        ASSERT_TRUE(c && c->config);
        // The name was not touched here, so finding it in the record shows that the whole config
        // is sent and not just the changed key.
        EXPECT_EQ(c->config->device_name, "Desk");
    }
    // After the user's toggle the switch still follows its property.
    mw.set_keep_awake(!mw.keep_awake());
    // A control that assigns its own checked state on a click can lose its QML binding to the
    // model. Changing the property from the model's side afterwards would then leave the switch
    // behind.
    p.fx.settle();
    EXPECT_EQ(p.find("keep_awake_switch")->property("checked").toBool(), mw.keep_awake());

    // The picker: "Light" re-tints the window before anything answers, and saves light.
    auto* picker = p.find("theme_picker");
    picker->forceActiveFocus();
    QTest::keyClick(&p.fx.window(), Qt::Key_Up);  // from Dark to Light, as a user would
    p.fx.settle();
    EXPECT_EQ(mw.theme_index(), 1);
    EXPECT_FALSE(ui::Theme::instance()->dark());
    auto sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->theme, core::Theme::Light);
    mw.set_theme_index(2);  // from the core: the picker follows, nothing is sent
    p.fx.settle();
    EXPECT_EQ(picker->property("currentIndex").toInt(), 2);
    EXPECT_TRUE(p.fx.commands().empty());
}

// The model keeps two values for a text: the edit value follows the typing, while the plain one
// changes on a commit and is what goes into the records.
TEST(SettingsPage, TextFieldsCommitOnEnterDoneOrCloseOnly) {
    Page p;
    auto& mw = p.mw();
    auto* name = p.find("device_name_field");
    name->forceActiveFocus();
    // Selects the old name first, so that the typing replaces "Desk" instead of being added to it.
    QTest::keyClick(&p.fx.window(), Qt::Key_A, Qt::ControlModifier);
    p.fx.type("Studio");
    EXPECT_EQ(mw.device_name_edit(), "Studio");
    EXPECT_EQ(mw.device_name(), "Desk");
    // Focus moving away commits nothing; a switch sends the old name.
    p.find("drop_folder_field")->forceActiveFocus();
    p.fx.click_shown(p.find("clipboard_sync_switch"));
    auto sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->device_name, "Desk");

    // Enter in the folder field commits both texts in one record.
    p.find("drop_folder_field")->forceActiveFocus();
    p.fx.type("/srv/in");
    QTest::keyClick(&p.fx.window(), Qt::Key_Return);
    sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    // The name was typed earlier in another field and left uncommitted, so finding it here shows
    // that Enter commits every pending text and not only the one of the focused field.
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->device_name, "Studio");
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->drop_folder, "/srv/in");

    // Done with nothing changed still sends one record, and closes the page.
    mw.header_button_clicked();
    EXPECT_FALSE(mw.settings_open());
    EXPECT_EQ(p.fx.commands().size(), 1u);

    // Text typed but not committed survives the page going away while the arrangement shows.
    mw.set_settings_open(true);
    p.fx.settle();
    mw.set_device_name_edit("Half typed");
    // Opening the arrangement takes the page and its fields out of the window, so the half-typed
    // name can only come back from the model's edit value.
    mw.set_arrangement_open(true);
    p.fx.settle();
    EXPECT_EQ(p.find("settings_page"), nullptr);
    mw.set_arrangement_open(false);
    p.fx.settle();
    EXPECT_EQ(p.find("device_name_field")->property("text").toString(), "Half typed");
    EXPECT_TRUE(p.fx.commands().empty());
}

// The bridge has a command of its own that carries just the wanted state. The page shows the new
// state at once, and the core's WebBridge message then confirms or overrules it.
TEST(SettingsPage, TheWebBridgeSwitchAsksTheCoreAndNeverSavesSettings) {
    Page p;
    auto& mw = p.mw();
    p.fx.click_shown(p.find("web_bridge_switch"));
    auto sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].is<cmd::SetWebBridge>());
    EXPECT_TRUE(sent[0].get_if<cmd::SetWebBridge>()->on);
    // Shown at once, with empty texts until the core reports.
    ASSERT_NE(p.find("web_bridge_link"), nullptr);
    EXPECT_EQ(p.find("web_bridge_link")->property("text").toString(), "");
    // The core reports the bridge waiting for a network: off again.
    p.apply(ui_msg::WebBridge{"", "", false, false});
    EXPECT_FALSE(p.find("web_bridge_switch")->property("checked").toBool());
    EXPECT_EQ(p.find("web_bridge_link"), nullptr);
    // The PIN travels as text; as a number, 004217 would lose its leading zeros.
    p.apply(ui_msg::WebBridge{"http://192.168.1.20:41418/", "004217", true, true});
    EXPECT_TRUE(p.find("web_bridge_switch")->property("checked").toBool());
    EXPECT_EQ(p.find("web_bridge_pin")->property("text").toString(), "004217");
    EXPECT_NE(p.find("vpn_warning"), nullptr);
    // The cache key identifies the image data. An equal key further down means the picture was
    // kept and not drawn anew, although the PIN changed from 004217 to 551100 in between.
    const qint64 qr = mw.web_bridge_qr().cacheKey();
    p.apply(ui_msg::WebBridge{"http://192.168.1.20:41418/", "551100", true, false});
    EXPECT_EQ(p.find("vpn_warning"), nullptr);  // only the warning goes
    ASSERT_NE(p.find("web_bridge_link"), nullptr);
    EXPECT_EQ(p.find("web_bridge_pin")->property("text").toString(), "551100");
    EXPECT_EQ(mw.web_bridge_qr().cacheKey(), qr);  // same link, same picture
    // Brings the warning back, so that the click below has both the details and the warning to
    // remove.
    p.apply(ui_msg::WebBridge{"http://192.168.1.20:41418/", "551100", true, true});
    p.fx.click_shown(p.find("web_bridge_switch"));  // off: details and warning go at once
    EXPECT_EQ(p.find("web_bridge_link"), nullptr);
    EXPECT_EQ(p.find("vpn_warning"), nullptr);
    // Four messages from the core were applied since the last take, so a single command also shows
    // that none of them was answered with one.
    sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].get_if<cmd::SetWebBridge>()->on);
}

// Follows the link the whole way: from the message to the model's picture, to the item drawn in
// the window, to a grab of that window and through an outside decoder. Both themes run because the
// decoder sees the final pixels, with their colours and scaling.
TEST(SettingsPage, TheDrawnQrCodeDecodesToTheLink) {
    const std::string link = "http://192.168.1.20:41418/";
    for (int theme : {1, 2}) {
        Page p(QSize(560, 820), theme);
        p.apply(ui_msg::WebBridge{link, "004217", true, true});
        auto* qr = p.find("web_bridge_qr");
        ASSERT_NE(qr, nullptr);
        EXPECT_TRUE(p.find("web_bridge_switch")->property("checked").toBool());
        EXPECT_TRUE(p.mw().web_bridge_on());
        EXPECT_DOUBLE_EQ(qr->width(), 132);
        EXPECT_DOUBLE_EQ(qr->height(), 132);
        // Scroll the card into view and read the code off the window.
        auto* page = p.find("settings_page");
        // The lowest scroll position is the content height less the page height: 1200 of content
        // in a page of 700 gives 500. The max keeps content shorter than the page from giving a
        // negative position.
        page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
        p.fx.settle();
        p.fx.shot(theme == 2 ? "settings-web-bridge-dark" : "settings-web-bridge-light");
        // The crop has to follow the scrolling and settling above, since rect() depends on where
        // the item stands in the window now.
        const QImage shot = p.fx.grab().copy(p.rect(qr).toRect());
        QTemporaryDir dir;
        const QString file = dir.filePath("qr.png");
        ASSERT_TRUE(shot.save(file));
        QProcess zbar;
        // zbarimg has to be on the PATH. If it cannot start, waitForFinished returns false and the
        // test fails; if it finds no code, the output does not match the link.
        zbar.start("zbarimg", {"--quiet", "--raw", file});
        ASSERT_TRUE(zbar.waitForFinished(20000));
        // The decoder ends its output with a newline, which trimmed() removes before the
        // comparison.
        EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString(), link);
    }
}

// Each row names a part and a function that brings about or takes away the condition for it. Where
// a part depends on two properties, the row sets both, so the result does not rest on the
// defaults.
TEST(SettingsPage, OptionalPartsTable) {
    struct Case {
        const char* part;
        std::function<void(ui::MainWindowModel&, bool)> condition;
    };
    const Case cases[] = {
        {"extend_stats_overlay_switch", [](auto& m, bool on) { m.set_extend_available(on); }},
        {"keep_awake_note", [](auto& m, bool on) { m.set_extend_available(on); }},
        {"web_bridge_link", [](auto& m, bool on) { m.set_web_bridge_on(on); }},
        {"vpn_warning",
         [](auto& m, bool on) {
             // This row holds the bridge on and varies the warning; the next one holds the warning
             // and varies the bridge. Together they cover three of the four combinations, and the
             // warning may show in just one of them.
             m.set_web_bridge_on(true);
             m.set_web_bridge_vpn_warning(on);
         }},
        {"vpn_warning",  // a VPN with the bridge off shows nothing
         [](auto& m, bool on) {
             m.set_web_bridge_vpn_warning(true);
             m.set_web_bridge_on(on);
         }},
        {"fingerprint_line", [](auto& m, bool on) { m.set_own_fingerprint(on ? "ABCD-EF01-2345-6789-ABCD-EF01" : ""); }},
        {"update_now",
         [](auto& m, bool on) {
             m.set_update_link_is_store(false);
             m.set_update_available(on);
         }},
        {"update_now",  // never for a store link
         [](auto& m, bool on) {
             m.set_update_available(true);
             // The negation turns "on" into "the part is expected": on gives a link that is no
             // store link and so a button, off gives a store link and no button, with an update
             // available both times.
             m.set_update_link_is_store(!on);
         }},
        {"update_source", [](auto& m, bool on) { m.set_update_available(on); }},
        {"update_status", [](auto& m, bool on) { m.set_update_status_text(on ? "Up to date" : ""); }},
    };
    for (const auto& c : cases) {
        for (bool on : {true, false, true}) {
            SCOPED_TRACE(std::string(c.part) + (on ? " on" : " off"));
            // A new page for every pass, so that nothing set by one row or state carries over. The
            // condition is applied after the window is open, so the part has to appear or go while
            // the page is showing.
            Page p;
            c.condition(p.mw(), on);
            p.fx.settle();
            EXPECT_EQ(p.find(c.part) != nullptr, on);
        }
    }
    // The source link's text, and the status line's colour.
    Page p;
    p.mw().set_update_available(true);
    p.mw().set_update_link_is_store(true);
    p.mw().set_update_status_text("Version 0.2.0 is available");
    p.fx.settle();
    EXPECT_EQ(p.find("update_source")->property("text").toString(), "Open Microsoft Store");
    // This constructor takes the number as red, green and blue and makes the colour opaque: 59,
    // 130 and 246. The status line has it while an update is available.
    EXPECT_EQ(p.find("update_status")->property("color").value<QColor>(), QColor(0x3B82F6));
    p.mw().set_update_link_is_store(false);
    p.mw().set_update_available(false);
    p.fx.settle();
    EXPECT_EQ(p.find("update_source"), nullptr);
    // The text is still there but is no longer news, so it is drawn at 0.6 opacity. The comparison
    // allows a small difference because QColor stores alpha in whole steps.
    EXPECT_NEAR(p.find("update_status")->property("color").value<QColor>().alphaF(), 0.6, 0.01);
}

// The commands are taken only once, after all the clicks, so their order in the list has to be the
// order of the clicks: two checks, one update, then four links.
TEST(SettingsPage, AboutCardLinksAndTheUpdateCheck) {
    Page p;
    auto& mw = p.mw();
    p.fx.click_shown(p.find("check_updates"));
    EXPECT_EQ(mw.update_status_text(), "Checking…");
    // A second click before any answer sends a second check; the "Checking…" text does not block
    // the button.
    p.fx.click_shown(p.find("check_updates"));
    // Set by hand in place of the core's answer. Without an available update neither the update
    // button nor the source link below would be there to click.
    mw.set_update_available(true);
    mw.set_update_link("https://quillomare.app/download/0.2.0");
    p.fx.settle();
    p.fx.click_shown(p.find("update_now"));
    EXPECT_EQ(mw.update_status_text(), "Starting update…");
    p.fx.click_shown(p.find("update_source"));
    p.fx.click_shown(p.find("link_website"));
    p.fx.click_shown(p.find("link_documentation"));
    p.fx.click_shown(p.find("link_report_issue"));
    auto sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_TRUE(sent[0].is<cmd::CheckUpdates>());
    EXPECT_TRUE(sent[1].is<cmd::CheckUpdates>());
    EXPECT_TRUE(sent[2].is<cmd::SelfUpdate>());
    EXPECT_EQ(sent[3].get_if<cmd::OpenUrl>()->url, "https://quillomare.app/download/0.2.0");
    EXPECT_EQ(sent[4].get_if<cmd::OpenUrl>()->url, "https://quillomare.app/");
    EXPECT_EQ(sent[5].get_if<cmd::OpenUrl>()->url, "https://quillomare.app/docs/");
    // The report link carries the system and the build as a percent-encoded value: %20 is a space,
    // %28 and %29 are parentheses, and %E2%80%94 is the UTF-8 form of a long dash. Since it spells
    // out the platform and the version, this text has to follow when either changes.
    EXPECT_NE(sent[6].get_if<cmd::OpenUrl>()->url.find(
                  "?template=bug_report.yml&machine-a=Linux%20%28x86_64%29%20%E2%80%94%20Quillomare%20v0.1.0%20%28b155%29"),
              std::string::npos);
    // The automatic-update switch saves like every other.
    p.apply(ui_msg::AutoUpdateOffered{true});
    p.fx.click_shown(p.find("auto_update_switch"));
    sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->auto_update, mw.auto_update());
}

TEST(SettingsPage, TheKeyboardFocusScrollsThePageToItsControl) {
    Page p(QSize(560, 480));
    auto* page = p.find("settings_page");
    // In sight: the control lies between the page's top and bottom edges.
    auto in_sight = [&](const char* name) {
        auto* item = p.find(name);
        // Mapping into the page takes the scroll position into account. A control 700 down the
        // content, 32 high, in a page 400 high has its bottom at 732 when unscrolled, out of
        // sight; scrolled by 400 it spans 300 to 332, in sight.
        const QRectF r = item->mapRectToItem(page, QRectF(QPointF(), item->size()));
        return r.top() >= 0 && r.bottom() <= page->height();
    };
    // Guards the test itself: if the control were already in sight, the check after the focus
    // change would pass without any scrolling.
    ASSERT_FALSE(in_sight("check_updates")) << "the window is short enough to hide the about card";
    p.find("check_updates")->forceActiveFocus(Qt::TabFocusReason);
    p.fx.settle();
    EXPECT_TRUE(in_sight("check_updates"));
    // And back up to the first field.
    p.find("device_name_field")->forceActiveFocus(Qt::BacktabFocusReason);
    p.fx.settle();
    EXPECT_TRUE(in_sight("device_name_field"));
    // Being in sight is not enough here: focusing the first field has to bring the page back to
    // its very top.
    EXPECT_EQ(page->property("contentY").toDouble(), 0.0);
}

// Assistive technology works a switch through its Toggle or Press action: the setting
// changes and is saved, as with a click.
TEST(SettingsPage, AnAssistiveTechnologysToggleOrPressSavesTheSwitch) {
    Page p;
    // Tells Qt that an assistive tool is at work, as a screen reader would, before the first
    // interface is asked for.
    QAccessible::setActive(true);
    for (const char* key : switch_keys) {
        // The first action flips the switch and the second flips it back, so each key ends with
        // the value it started with and one page can serve the whole loop.
        for (const QString& action : {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
            SCOPED_TRACE(std::string(key) + " " + action.toStdString());
            auto* sw = p.find((std::string(key) + "_switch").c_str());
            auto* iface = QAccessible::queryAccessibleInterface(sw);
            ASSERT_TRUE(iface && iface->actionInterface());
            const bool before = p.mw().property(key).toBool();
            iface->actionInterface()->doAction(action);
            p.fx.settle();
            EXPECT_EQ(p.mw().property(key).toBool(), !before);
            // The model and the control are checked separately, because an action could move one
            // of them without the other.
            EXPECT_EQ(sw->property("checked").toBool(), !before);
            auto sent = p.fx.commands();
            ASSERT_EQ(sent.size(), 1u);
            ASSERT_TRUE(sent[0].get_if<cmd::UpdateConfig>());
            // Clipboard sync is compared on every pass, also when another switch was worked, as a
            // sample that the record carries the model's current values.
            EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->clipboard_sync, p.mw().clipboard_sync());
        }
    }
}

TEST(SettingsPage, TheAutomaticUpdateSwitchShowsOnlyWhileTheCoreOffersIt) {
    Page p;
    // Asks the slot that holds the switch, because the switch itself is not there to be asked
    // while the slot is inactive.
    auto shown = [&] { return p.find("auto_update_slot")->property("active").toBool(); };
    EXPECT_FALSE(shown()) << "no switch until the core offers it";
    EXPECT_EQ(p.find("auto_update_switch"), nullptr);
    p.apply(ui_msg::AutoUpdateOffered{true});
    EXPECT_TRUE(shown());
    ASSERT_NE(p.find("auto_update_switch"), nullptr);
    EXPECT_EQ(p.find("auto_update_switch")->property("checked").toBool(), p.mw().auto_update());
    // The offer can also be withdrawn, and the switch has to go again while the page stays open.
    p.apply(ui_msg::AutoUpdateOffered{false});
    EXPECT_FALSE(shown());
    EXPECT_FALSE(p.mw().auto_update_offered());
}

TEST(SettingsPage, TheStatisticsSwitchSetsTheReadoutFlagBeforeTheRecordGoes) {
    Page p;
    p.mw().set_extend_available(true);
    p.fx.settle();
    // The readout flag lives outside the page and outlasts it. It is given a known value here and
    // set to true again at the end, so that later tests in this process do not inherit the result
    // of the click.
    receiver::set_stats_overlay(true);
    const bool on = p.mw().extend_stats_overlay();
    p.fx.click_shown(p.find("extend_stats_overlay_switch"));
    EXPECT_EQ(receiver::stats_overlay(), !on);
    auto sent = p.fx.commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get_if<cmd::UpdateConfig>()->config->extend_stats_overlay, !on);
    receiver::set_stats_overlay(true);
}

// Every control ends at the page's right edge and nothing is wider than the page, so the
// page never scrolls sideways; the elements stand 16 apart.
TEST(SettingsPage, LayoutAtTheNarrowWidthsFitsWithoutSidewaysScrolling) {
    for (int width : {480, 360}) {
        for (bool optional : {false, true}) {
            for (int theme : {1, 2}) {
                const std::string tag = std::to_string(width) + (optional ? " with optional parts" : "") +
                                        (theme == 2 ? " dark" : " light");
                SCOPED_TRACE(tag);
                Page p(QSize(width, 820), theme);
                auto& mw = p.mw();
                mw.set_extend_available(optional);
                // Shows the optional parts all together, with long texts among them, so that this
                // pass puts the most content into the narrow width.
                if (optional) {
                    mw.set_extend_available(true);
                    mw.set_own_fingerprint("ABCD-EF01-2345-6789-ABCD-EF01");
                    mw.set_app_version("0.1.0 (b155)");
                    mw.set_update_available(true);
                    mw.set_update_status_text("Update check failed: updates are not available in this build");
                    p.apply(ui_msg::WebBridge{"http://192.168.1.20:41418/", "004217", true, true});
                }
                p.fx.settle();
                auto* page = p.find("settings_page");
                auto* column = p.find("settings_column");
                // The window leaves 32 for its margins: a width of 480 gives a page of 448, and
                // 360 gives 328. With the content exactly as wide as the page there is nothing to
                // scroll sideways.
                const double w = width - 32;
                EXPECT_DOUBLE_EQ(page->width(), w);
                EXPECT_DOUBLE_EQ(page->property("contentWidth").toDouble(), w);
                EXPECT_DOUBLE_EQ(column->width(), w);
                // The controls are flush right.
                std::vector<std::string> controls = {"device_name_field", "theme_picker", "drop_folder_field",
                                                     "web_bridge_switch"};
                for (const char* key : switch_keys) controls.push_back(std::string(key) + "_switch");
                if (optional) controls.push_back("extend_stats_overlay_switch");
                for (const auto& name : controls) {
                    auto* item = p.find(name.c_str());
                    ASSERT_NE(item, nullptr) << name;
                    // The Web Bridge switch stands inside a card and ends 12 before the edge: at a
                    // width of 480 its right side is at 436, where the other controls end at 448.
                    EXPECT_NEAR(p.in_page(item).right(), w - (name == "web_bridge_switch" ? 12 : 0), 0.5) << name;
                    EXPECT_GE(item->height(), name.ends_with("_switch") ? 20 : 32) << name;
                }
                EXPECT_DOUBLE_EQ(p.find("device_name_field")->width(), 180);
                EXPECT_DOUBLE_EQ(p.find("theme_picker")->width(), 180);
                // The folder field's width of 260 is required only in the wider window. At 360 it
                // just has to end at the right edge and stay within the page like everything else.
                if (width == 480) {
                    EXPECT_DOUBLE_EQ(p.find("drop_folder_field")->width(), 260);
                }
                // No text or control runs past the page.
                std::function<void(QQuickItem*)> inside = [&](QQuickItem* item) {
                    for (QQuickItem* child : item->childItems()) {
                        if (!child->isVisible() || child->width() <= 0) continue;
                        EXPECT_LE(p.in_page(child).right(), w + 0.5) << child->objectName().toStdString() << " "
                                                                    << child->metaObject()->className();
                        inside(child);
                    }
                };
                inside(column);
                // Consecutive present elements are 16 apart.
                const auto kids = column->childItems();
                QQuickItem* previous = nullptr;
                // Relies on childItems() listing the elements from top to bottom. Hidden ones are
                // passed over without becoming the previous one, so an absent part must leave a
                // single gap of 16 and not two: an element at 0 with a height of 40 puts the next
                // one at 56.
                for (QQuickItem* child : kids) {
                    if (!child->isVisible()) continue;
                    if (previous) {
                        EXPECT_DOUBLE_EQ(child->y() - (previous->y() + previous->height()), 16);
                    }
                    previous = child;
                }
                // The about card's icon stays at its top left.
                auto* icon = p.find("about_icon");
                EXPECT_DOUBLE_EQ(icon->x(), 12);
                EXPECT_DOUBLE_EQ(icon->y(), 12);
                // Each combination gets its own picture names; 360 with the optional parts in dark
                // gives "settings-360-full-dark-top" and "-bottom". Two pictures are taken since
                // the page can be taller than the window.
                const std::string shot = "settings-" + std::to_string(width) + (optional ? "-full" : "") +
                                         (theme == 2 ? "-dark" : "-light");
                p.fx.shot(shot + "-top");
                page->setProperty("contentY", std::max(0.0, page->property("contentHeight").toDouble() - page->height()));
                p.fx.shot(shot + "-bottom");
            }
        }
    }
    // Without the note the keep-awake block is a plain switch row high.
    Page p(QSize(480, 820));
    p.mw().set_extend_available(false);
    p.fx.settle();
    // Compares with the row of a plain switch, reached through its parent, so the test holds no
    // row height of its own.
    EXPECT_DOUBLE_EQ(p.find("keep_awake_block")->height(), p.find("close_to_tray_switch")->parentItem()->height());
    // At 360 the short page leaves the space below empty.
    Page narrow(QSize(360, 2400));
    auto* page = narrow.find("settings_page");
    // With a window 2400 high the content fits with room to spare, and the column has to keep its
    // own height instead of stretching to fill the page.
    EXPECT_LT(narrow.find("settings_column")->height(), page->height());
}

}  // namespace
}  // namespace quillomare::exe::testing::settings_page_test

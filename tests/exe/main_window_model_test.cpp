// MainWindow's public interface: every property's default, the equal-value rule, the
// derived header texts and the callbacks raised by the model's own operations.
#include "exe/ui/models/main_window_model.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>

#include <map>
#include <set>

namespace quillomare::exe::ui::main_window_model_test {
namespace {

TEST(MainWindowModel, EveryPropertyStartsAtItsDefault) {
    // The last three entries are derived rather than stored: with no page open the header shows
    // the program's name, offers Settings and has the Setup button. A new property needs a row
    // here, or the test fails on it by name.
    const std::map<std::string, QVariant> defaults = {
        {"title", QStringLiteral("Quillomare")},
        {"device_name_edit", QString()}, {"device_name", QString()}, {"drop_folder_edit", QString()},
        {"drop_folder", QString()}, {"theme_index", 0}, {"auto_discover", true}, {"auto_connect", false},
        {"clipboard_sync", true}, {"hide_remote_cursor", true}, {"keep_awake", true}, {"close_to_tray", true},
        {"launch_at_login", true}, {"auto_update", true}, {"switch_hotkeys", true}, {"share_keyboard", false},
        {"extend_stats_overlay", true}, {"app_version", QString()}, {"own_fingerprint", QString()},
        {"arrangement_open", false}, {"device_settings_open", false}, {"settings_open", false},
        {"setup_open", false}, {"arrangement_x", 0.0}, {"arrangement_y", 0.0}, {"arrangement_width", 0.0},
        {"arrangement_height", 0.0}, {"max_screen_width", 0.0}, {"max_screen_height", 0.0},
        {"unreachable_count", 0}, {"connected_count", 0}, {"device_settings_id", QString()},
        {"device_settings_name", QString()}, {"device_pointer_speed", 1.5}, {"device_fast_move_boost", 3.0},
        {"device_scroll_speed", 1.0}, {"device_natural_scroll", false}, {"device_swap_cmd_ctrl", false},
        {"device_settings_row_flag", false}, {"controlled_peer", QString()}, {"paused_by", QString()},
        {"extending_peer", QString()}, {"input_locked", false}, {"permission_notice", QString()},
        {"hint_text", QString()}, {"trust_prompt_name", QString()}, {"trust_prompt_fingerprint", QString()},
        {"trust_prompt_device_id", QString()}, {"trust_prompt_visible", false}, {"trust_prompt_armed", true}, {"notice_id", QString()},
        {"notice_style", QStringLiteral("card")}, {"notice_severity", QStringLiteral("info")},
        {"notice_severity_colour", QColor(0x3B, 0x82, 0xF6)}, {"notice_title", QString()},
        {"notice_body", QString()}, {"notice_action_label", QString()}, {"notice_link", QString()},
        {"notice_visible", false}, {"crash_summary", QString()}, {"crash_report_path", QString()},
        {"crash_card_visible", false}, {"setup_needs_attention", false}, {"setup_copied_step", QString()},
        {"own_addresses", QString()}, {"address_form_open", false}, {"address_status_visible", false}, {"address_status_state", QString()},
        {"address_status_text", QString()}, {"update_status_text", QString()}, {"update_link", QString()},
        {"update_available", false}, {"update_link_is_store", false}, {"web_bridge_on", false},
        {"web_bridge_url", QString()}, {"web_bridge_pin", QString()}, {"web_bridge_qr", QImage()},
        {"web_bridge_vpn_warning", false}, {"extend_available", false}, {"auto_update_offered", false},
        {"header_title", QStringLiteral("Quillomare")}, {"header_button_text", QStringLiteral("Settings")},
        {"setup_button_present", true},
    };
    // The lists start empty; the icon is the embedded 256 x 256 picture.
    const std::set<std::string> lists = {"devices", "arrangement_tiles", "unplaced_devices", "setup_items",
                                         "transfers"};

    MainWindowModel m;
    const QMetaObject* meta = m.metaObject();
    std::set<std::string> seen;
    // Starting at the offset skips what is inherited from QObject, such as objectName, and leaves
    // the properties the model declares itself.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const std::string name = p.name();
        seen.insert(name);
        SCOPED_TRACE(name);
        const QVariant value = p.read(&m);
        // A list is exposed as a pointer to a row model, so there is no plain value to compare. It
        // must exist from the start, even while it has no rows, so that views can bind to it.
        if (lists.contains(name)) {
            auto* list = value.value<RowListModel*>();
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->count(), 0);
            continue;
        }
        if (name == "icon") {
            // The picture has no literal to compare with, so its size and alpha channel stand for
            // it; a picture that failed to load would have size 0 x 0.
            const QImage icon = value.value<QImage>();
            EXPECT_EQ(icon.size(), QSize(256, 256));
            EXPECT_TRUE(icon.hasAlphaChannel());
            continue;
        }
        auto expected = defaults.find(name);
        // ASSERT is needed because the iterator is dereferenced next. It stops at the first
        // property without a row, so with several new ones they show up one run at a time.
        ASSERT_NE(expected, defaults.end()) << "no default listed for " << name;
        EXPECT_EQ(value, expected->second);
    }
    // The other direction: a row whose property was renamed or removed is never met in the loop
    // above, and would otherwise sit in the table without testing anything.
    for (const auto& [name, _] : defaults) EXPECT_TRUE(seen.contains(name)) << name << " is not a property";
}

TEST(MainWindowModel, AnEqualWriteDoesNotNotify) {
    MainWindowModel m;
    QSignalSpy hint(&m, &MainWindowModel::hint_text_changed);
    QSignalSpy speed(&m, &MainWindowModel::device_pointer_speed_changed);
    // The first two writes repeat the defaults, an empty text and 1.5, so even the very first
    // write is silent if it changes nothing. Bindings rely on this, as a notification for an equal
    // value would make them work for nothing.
    m.set_hint_text(QString());
    m.set_device_pointer_speed(1.5);
    EXPECT_EQ(hint.count(), 0);
    EXPECT_EQ(speed.count(), 0);
    m.set_hint_text(QStringLiteral("x"));
    m.set_hint_text(QStringLiteral("x"));
    m.set_device_pointer_speed(2.0);
    // Two writes of "x" count once, since only the first differs from what is stored.
    EXPECT_EQ(hint.count(), 1);
    EXPECT_EQ(speed.count(), 1);
}

// The colour has no setter used here: it is read straight after the severity is written, with no
// event loop in between, so it must already be right when the write returns.
TEST(MainWindowModel, SeverityColourFollowsTheSeverityAtOnce) {
    MainWindowModel m;
    QSignalSpy changed(&m, &MainWindowModel::notice_severity_changed);
    m.set_notice_severity(QStringLiteral("critical"));
    EXPECT_EQ(m.notice_severity_colour(), QColor(0xEF, 0x44, 0x44));
    m.set_notice_severity(QStringLiteral("warning"));
    EXPECT_EQ(m.notice_severity_colour(), QColor(0xF5, 0x9E, 0x0B));
    // The match is case-sensitive, so the capital letter makes this an unknown severity with the
    // blue of "info". The text still differs from "warning", so it is notified as the third
    // change.
    m.set_notice_severity(QStringLiteral("Critical"));
    EXPECT_EQ(m.notice_severity_colour(), QColor(0x3B, 0x82, 0xF6));
    EXPECT_EQ(changed.count(), 3);
}

TEST(MainWindowModel, CommitCopiesTheFieldsThenSaves) {
    MainWindowModel m;
    // The stored name starts out different from the edited one, so the test can tell whether the
    // copy was made before or after the signal.
    m.set_device_name(QStringLiteral("old"));
    m.set_device_name_edit(QStringLiteral("Studio"));
    m.set_drop_folder_edit(QStringLiteral("~/In"));
    QString name_at_save;
    // The name is read inside the handler, which runs during the emit. If the signal came before
    // the copy, this would catch "old", although the model would look right once commit_settings()
    // had returned.
    QObject::connect(&m, &MainWindowModel::save_settings, [&] { name_at_save = m.device_name(); });
    m.commit_settings();
    EXPECT_EQ(name_at_save, QStringLiteral("Studio"));
    // The folder is stored as typed, with the tilde still in it; whoever uses the path has to
    // expand it.
    EXPECT_EQ(m.drop_folder(), QStringLiteral("~/In"));
}

TEST(MainWindowModel, HeaderButtonClosesInPrecedenceOrder) {
    MainWindowModel m;
    QSignalSpy device_settings(&m, &MainWindowModel::device_settings_changed);
    QSignalSpy saved(&m, &MainWindowModel::save_settings);

    // Setup and settings both open: the first press closes setup only.
    m.set_setup_open(true);
    m.set_settings_open(true);
    m.header_button_clicked();
    EXPECT_FALSE(m.setup_open());
    EXPECT_TRUE(m.settings_open());
    // Closing setup must not commit the settings, as the user has not left that page yet.
    EXPECT_EQ(saved.count(), 0);
    // The second leaves the settings, committing them.
    m.header_button_clicked();
    EXPECT_FALSE(m.settings_open());
    EXPECT_EQ(saved.count(), 1);
    // From the devices page it opens the settings.
    m.header_button_clicked();
    EXPECT_TRUE(m.settings_open());
    m.set_settings_open(false);

    m.set_device_settings_id(QStringLiteral("id-1"));
    m.set_device_settings_name(QStringLiteral("Laptop"));
    m.set_device_settings_open(true);
    // The header texts follow from which page is open: the device's name as the title, Done on the
    // button and no Setup button beside it. All three are read with no event loop having run.
    EXPECT_EQ(m.header_title(), QStringLiteral("Laptop"));
    EXPECT_EQ(m.header_button_text(), QStringLiteral("Done"));
    EXPECT_FALSE(m.setup_button_present());
    // One value is moved off its default and the others are left alone, so the arguments below
    // come out as 1.5, 6.0 and 1.0. That shows both their order and that unchanged values are sent
    // along.
    m.set_device_fast_move_boost(6.0);
    m.header_button_clicked();
    ASSERT_EQ(device_settings.count(), 1);
    // The arguments are copied out of the spy before they are looked at; their order is id,
    // pointer speed, fast move boost, scroll speed.
    const auto args = device_settings.takeFirst();
    EXPECT_EQ(args.at(0).toString(), QStringLiteral("id-1"));
    EXPECT_EQ(args.at(1).toDouble(), 1.5);
    EXPECT_EQ(args.at(2).toDouble(), 6.0);
    EXPECT_EQ(args.at(3).toDouble(), 1.0);
    EXPECT_FALSE(m.device_settings_open());
    EXPECT_EQ(m.header_title(), QStringLiteral("Quillomare"));
}

TEST(MainWindowModel, SnapPreviewWithoutAHandlerIsEmpty) {
    MainWindowModel m;
    // With no handler set the call must not fail: it returns a value-initialised preview, which
    // callers see as one that is not free.
    EXPECT_EQ(m.snap_preview(QStringLiteral("x"), 1, 2), SnapPreview{});
    // The handler's return value is the answer, so it runs within the call and cannot reply later.
    // This one hands the position back unchanged, which makes it easy to see that the arguments
    // arrive: 3 goes in and 3 comes out.
    m.set_snap_preview_handler([](const QString&, double x, double y) {
        SnapPreview p;
        p.snapped_x = x;
        p.snapped_y = y;
        p.free = true;
        return p;
    });
    const auto p = m.snap_preview(QStringLiteral("x"), 3, 4);
    EXPECT_EQ(p.snapped_x, 3);
    EXPECT_TRUE(p.free);
}

}  // namespace
}  // namespace quillomare::exe::ui::main_window_model_test

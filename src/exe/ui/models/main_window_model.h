#pragma once
// MainWindow's public interface: one object per window instance, handed to Main.qml as
// `mw`. Properties carry the names of the window's contract; a write of an equal value
// does not notify. Callbacks are signals: QML raises them (`mw.connect_device(id)`), the
// window factory connects one handler each, and a signal without a handler does nothing.

#include "exe/ui_logic/trust_queue.h"
#include "exe/ui/models/model_property.h"
#include "exe/ui/models/row_list_model.h"
#include "exe/ui/models/snap_preview.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace quillomare::exe::ui {

class MainWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window factory")

    // Constant for the life of the window.
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QImage icon READ icon CONSTANT)

    // Settings mirror.
    QM_PROP(QString, device_name_edit, {})
    QM_PROP(QString, device_name, {})
    QM_PROP(QString, drop_folder_edit, {})
    QM_PROP(QString, drop_folder, {})
    QM_PROP(int, theme_index, 0)
    QM_PROP(bool, auto_discover, true)
    QM_PROP(bool, auto_connect, false)
    QM_PROP(bool, clipboard_sync, true)
    QM_PROP(bool, hide_remote_cursor, true)
    QM_PROP(bool, keep_awake, true)
    QM_PROP(bool, close_to_tray, true)
    QM_PROP(bool, launch_at_login, true)
    QM_PROP(bool, auto_update, true)
    QM_PROP(bool, switch_hotkeys, true)
    QM_PROP(bool, share_keyboard, false)
    QM_PROP(bool, extend_stats_overlay, true)
    QM_PROP(QString, app_version, {})
    QM_PROP(QString, own_fingerprint, {})

    // Pages.
    QM_PROP(bool, arrangement_open, false)
    QM_PROP(bool, device_settings_open, false)
    QM_PROP(bool, settings_open, false)
    QM_PROP(bool, setup_open, false)

    // Device list and arrangement.
    Q_PROPERTY(quillomare::exe::ui::RowListModel* devices READ devices CONSTANT)
    Q_PROPERTY(quillomare::exe::ui::RowListModel* arrangement_tiles READ arrangement_tiles CONSTANT)
    Q_PROPERTY(quillomare::exe::ui::RowListModel* unplaced_devices READ unplaced_devices CONSTANT)
    QM_PROP(double, arrangement_x, 0.0)
    QM_PROP(double, arrangement_y, 0.0)
    QM_PROP(double, arrangement_width, 0.0)
    QM_PROP(double, arrangement_height, 0.0)
    QM_PROP(double, max_screen_width, 0.0)
    QM_PROP(double, max_screen_height, 0.0)
    QM_PROP(int, unreachable_count, 0)
    QM_PROP(int, connected_count, 0)

    // Device settings page.
    QM_PROP(QString, device_settings_id, {})
    QM_PROP(QString, device_settings_name, {})
    QM_PROP(double, device_pointer_speed, 1.5)
    QM_PROP(double, device_fast_move_boost, 3.0)
    QM_PROP(double, device_scroll_speed, 1.0)
    QM_PROP(bool, device_natural_scroll, false)
    QM_PROP(bool, device_swap_cmd_ctrl, false)
    QM_PROP(bool, device_settings_row_flag, false)

    // Status, banners, cards and dialogs.
    QM_PROP(QString, controlled_peer, {})
    QM_PROP(QString, paused_by, {})
    QM_PROP(QString, extending_peer, {})
    QM_PROP(bool, input_locked, false)
    QM_PROP(QString, permission_notice, {})
    QM_PROP(QString, hint_text, {})
    QM_PROP(QString, trust_prompt_name, {})
    QM_PROP(QString, trust_prompt_fingerprint, {})
    QM_PROP(QString, trust_prompt_device_id, {})
    QM_PROP(bool, trust_prompt_visible, false)
    // False for a moment after the prompt's content changed: a click then is ignored.
    QM_PROP(bool, trust_prompt_armed, true)
    QM_PROP(QString, notice_id, {})
    QM_PROP(QString, notice_style, QStringLiteral("card"))
    QM_PROP(QString, notice_severity, QStringLiteral("info"))
    Q_PROPERTY(QColor notice_severity_colour READ notice_severity_colour NOTIFY notice_severity_changed)
    QM_PROP(QString, notice_title, {})
    QM_PROP(QString, notice_body, {})
    QM_PROP(QString, notice_action_label, {})
    QM_PROP(QString, notice_link, {})
    QM_PROP(bool, notice_visible, false)
    QM_PROP(QString, crash_summary, {})
    QM_PROP(QString, crash_report_path, {})
    QM_PROP(bool, crash_card_visible, false)
    Q_PROPERTY(quillomare::exe::ui::RowListModel* setup_items READ setup_items CONSTANT)
    QM_PROP(bool, setup_needs_attention, false)
    QM_PROP(QString, setup_copied_step, {})
    Q_PROPERTY(quillomare::exe::ui::RowListModel* transfers READ transfers CONSTANT)
    QM_PROP(QString, own_addresses, {})
    // The connect sheet replaces the link under the list; nothing closes it again.
    QM_PROP(bool, address_form_open, false)
    QM_PROP(bool, address_status_visible, false)
    QM_PROP(QString, address_status_state, {})
    QM_PROP(QString, address_status_text, {})
    QM_PROP(QString, update_status_text, {})
    QM_PROP(QString, update_link, {})
    QM_PROP(bool, update_available, false)
    QM_PROP(bool, update_link_is_store, false)
    QM_PROP(bool, web_bridge_on, false)
    QM_PROP(QString, web_bridge_url, {})
    QM_PROP(QString, web_bridge_pin, {})
    QM_PROP(QImage, web_bridge_qr, {})
    QM_PROP(bool, web_bridge_vpn_warning, false)
    QM_PROP(bool, extend_available, false)
    QM_PROP(bool, auto_update_offered, false)

    // Header texts, derived from the page flags.
    Q_PROPERTY(QString header_title READ header_title NOTIFY header_changed)
    Q_PROPERTY(QString header_button_text READ header_button_text NOTIFY header_changed)
    Q_PROPERTY(bool setup_button_present READ setup_button_present NOTIFY header_changed)

public:
    explicit MainWindowModel(QObject* parent = nullptr);

    QString title() const { return QStringLiteral("Quillomare"); }
    QImage icon() const;
    QColor notice_severity_colour() const;

    RowListModel* devices() const { return devices_; }
    RowListModel* arrangement_tiles() const { return arrangement_tiles_; }
    RowListModel* unplaced_devices() const { return unplaced_devices_; }
    RowListModel* setup_items() const { return setup_items_; }
    RowListModel* transfers() const { return transfers_; }

    QString header_title() const;
    QString header_button_text() const;
    bool setup_button_present() const;

    // Name and folder taken from their fields, then `save_settings`.
    Q_INVOKABLE void commit_settings();
    // The header's Settings/Done button.
    Q_INVOKABLE void header_button_clicked();

    // The one callback with a result; without a handler the preview is empty.
    using SnapPreviewHandler = std::function<SnapPreview(const QString& id, double x, double y)>;
    void set_snap_preview_handler(SnapPreviewHandler handler) { snap_preview_handler_ = std::move(handler); }
    Q_INVOKABLE quillomare::exe::ui::SnapPreview snap_preview(const QString& id, double x, double y) const;

    // The pairing requests behind the trust prompt.
    ui_logic::TrustPromptQueue& trust_prompts() { return trust_prompts_; }

Q_SIGNALS:
    void connect_device(const QString& id);
    void connect_address(const QString& address);
    void disconnect_device(const QString& id);
    void forget_device(const QString& id);
    void set_extending(const QString& id, bool extending_now);
    void trust_device(bool accept);
    void setup_action(const QString& step_id);
    void device_settings_changed(const QString& id, double pointer_speed, double fast_move_boost,
                                 double scroll_speed, bool natural_scroll, bool swap_cmd_ctrl);
    void place_device(const QString& id, double x, double y);
    void unplace_device(const QString& id);
    void tidy_layout();
    void open_device(const QString& id);
    void save_settings();
    void set_web_bridge(bool on);
    void notice_action();
    void dismiss_notice();
    void send_crash_report();
    void dismiss_crash_card();
    void open_website();
    void open_documentation();
    void report_issue();
    void check_for_updates();
    void start_self_update();
    void open_link(const QString& link);
    // The transfer id travels as decimal text, so 64-bit ids arrive whole.
    void cancel_transfer(const QString& peer_id, const QString& transfer_id);
    void set_input_lock(bool on);

    void header_changed();

private:
    RowListModel* devices_;
    RowListModel* arrangement_tiles_;
    RowListModel* unplaced_devices_;
    RowListModel* setup_items_;
    RowListModel* transfers_;
    SnapPreviewHandler snap_preview_handler_;
    ui_logic::TrustPromptQueue trust_prompts_;
};

// Role names of the list properties' rows.
namespace rows {
inline constexpr std::initializer_list<const char*> device_row = {
    "name", "device_id", "link_state", "os", "version_note", "edge", "pointer_speed", "fast_move_boost",
    "scroll_speed", "natural_scroll", "swap_cmd_ctrl", "placed", "extending", "flag"};
inline constexpr std::initializer_list<const char*> arrangement_tile = {
    "name", "os", "link_state", "device_id", "tile_x", "tile_y", "tile_width", "tile_height",
    "extending", "this_computer", "reachable"};
inline constexpr std::initializer_list<const char*> setup_item = {"step_id", "title", "body", "action_label",
                                                                  "step_state"};
inline constexpr std::initializer_list<const char*> transfer_row = {"title", "peer_id", "transfer_id",
                                                                    "transfer_state", "error", "progress", "detail"};
}  // namespace rows

}  // namespace quillomare::exe::ui

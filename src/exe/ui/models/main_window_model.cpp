#include "exe/ui/models/main_window_model.h"

#include "exe/ui_logic/window_look.h"

namespace quillomare::exe::ui {

namespace {

ui_logic::PageFlags flags_of(const MainWindowModel& m) {
    return {.arrangement_open = m.arrangement_open(),
            .setup_open = m.setup_open(),
            .device_settings_open = m.device_settings_open(),
            .settings_open = m.settings_open()};
}

}  // namespace

MainWindowModel::MainWindowModel(QObject* parent)
    : QObject(parent),
      devices_(new RowListModel(rows::device_row, this)),
      arrangement_tiles_(new RowListModel(rows::arrangement_tile, this)),
      unplaced_devices_(new RowListModel(rows::arrangement_tile, this)),
      setup_items_(new RowListModel(rows::setup_item, this)),
      transfers_(new RowListModel(rows::transfer_row, this)) {
    for (auto signal : {&MainWindowModel::arrangement_open_changed, &MainWindowModel::setup_open_changed,
                        &MainWindowModel::device_settings_open_changed, &MainWindowModel::settings_open_changed,
                        &MainWindowModel::device_settings_name_changed})
        connect(this, signal, this, &MainWindowModel::header_changed);
}

QImage MainWindowModel::icon() const {
    // Decoded once; every window shares the pixels.
    static const QImage image(QStringLiteral(":/Quillomare/assets/icon.png"));
    return image;
}

QColor MainWindowModel::notice_severity_colour() const {
    return QColor::fromRgb(ui_logic::notice_severity_colour(m_notice_severity.toStdString()));
}

QString MainWindowModel::header_title() const {
    return QString::fromStdString(ui_logic::header_title(flags_of(*this), m_device_settings_name.toStdString()));
}

QString MainWindowModel::header_button_text() const {
    const auto text = ui_logic::header_button_text(flags_of(*this));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool MainWindowModel::setup_button_present() const { return ui_logic::setup_button_present(flags_of(*this)); }

void MainWindowModel::commit_settings() {
    set_device_name(device_name_edit());
    set_drop_folder(drop_folder_edit());
    emit save_settings();
}

void MainWindowModel::header_button_clicked() {
    switch (ui_logic::header_button_action(flags_of(*this))) {
    case ui_logic::HeaderAction::SendDeviceSettingsAndClose:
        emit device_settings_changed(device_settings_id(), device_pointer_speed(), device_fast_move_boost(),
                                     device_scroll_speed(), device_natural_scroll(), device_swap_cmd_ctrl());
        set_device_settings_open(false);
        return;
    case ui_logic::HeaderAction::CloseSetup: set_setup_open(false); return;
    case ui_logic::HeaderAction::CommitAndCloseSettings:
        commit_settings();
        set_settings_open(false);
        return;
    case ui_logic::HeaderAction::OpenSettings: set_settings_open(true); return;
    }
}

SnapPreview MainWindowModel::snap_preview(const QString& id, double x, double y) const {
    if (!snap_preview_handler_) return {};
    return snap_preview_handler_(id, x, y);
}

}  // namespace quillomare::exe::ui

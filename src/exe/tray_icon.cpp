#include "exe/tray_icon.h"

#include "core/log.h"
#include "exe/ui_logic/tray_texts.h"
#include "exe/ui_cell.h"
#include "exe/ui_wiring.h"

#include <QIcon>
#include <QPixmap>
#include <QTextDocument>

namespace quillomare::exe::tray_icon {

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// A menu entry's text shows '&' as itself, not as a mnemonic (names come from peers).
QString entry_text(const QString& s) {
    QString t = s;
    return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A tooltip that looks like markup would be rendered as such; escaped and marked as rich
// text it shows literally.
QString tooltip_text(const QString& s) {
    return Qt::mightBeRichText(s) ? QStringLiteral("<qt>") + s.toHtmlEscaped() + QStringLiteral("</qt>") : s;
}

}  // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    icon_.setIcon(QIcon(QPixmap(QStringLiteral(":/Quillomare/assets/icon.png"))));
    open_ = menu_.addAction(text(ui_logic::tray_open_entry));
    status_entry_ = menu_.addAction(QString());
    status_entry_->setEnabled(false);
    lock_ = menu_.addAction(QString());
    quit_ = menu_.addAction(text(ui_logic::tray_quit_entry));
    icon_.setContextMenu(&menu_);
    update_texts();

    connect(open_, &QAction::triggered, this, &TrayIcon::open_window);
    connect(quit_, &QAction::triggered, this, &TrayIcon::quit);
    connect(lock_, &QAction::triggered, this, [this] { Q_EMIT set_input_lock(!input_locked_); });
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) Q_EMIT open_window();
    });
}

TrayIcon::~TrayIcon() {
    icon_.hide();
    icon_.setContextMenu(nullptr);
}

bool TrayIcon::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::show() { icon_.show(); }

void TrayIcon::set_status(const QString& status) {
    if (status_ == status) return;
    status_ = status;
    update_texts();
}

void TrayIcon::set_input_locked(bool locked) {
    if (input_locked_ == locked) return;
    input_locked_ = locked;
    update_texts();
}

void TrayIcon::set_hotkeys_enabled(bool enabled) {
    if (hotkeys_enabled_ == enabled) return;
    hotkeys_enabled_ = enabled;
    update_texts();
}

void TrayIcon::update_texts() {
    icon_.setToolTip(tooltip_text(QString::fromStdString(ui_logic::tray_tooltip_text(status_.toStdString()))));
    status_entry_->setText(entry_text(status_));
    const auto lock = ui_logic::tray_lock_entry_text(input_locked_, hotkeys_enabled_);
    lock_->setText(text(lock));
    core::log::get("quillomare::tray")->debug("tray menu status={:?} lock={:?}", status_.toStdString(), lock);
}

void connect_tray(TrayIcon& tray, ui_cell::UiCells& cells, app::core::command::Sender commands) {
    QObject::connect(&tray, &TrayIcon::open_window, &cells,
                     [&cells] {
                         QMetaObject::invokeMethod(&cells, [&cells] { cells.open_main_window(); }, Qt::QueuedConnection);
                     });
    QObject::connect(&tray, &TrayIcon::quit, &cells, [&cells] { ui_wiring::on_quit(cells); });
    QObject::connect(&tray, &TrayIcon::set_input_lock, &cells, [commands](bool on) mutable {
        commands.send(app::core::command::cmd::SetInputLock{on});
    });
}

ui_pump::TrayHooks hooks(QPointer<TrayIcon> tray) {
    return {.set_status = [tray](const std::string& status) {
                if (tray) tray->set_status(QString::fromStdString(status));
            },
            .set_input_locked = [tray](bool locked) {
                if (tray) tray->set_input_locked(locked);
            }};
}

}  // namespace quillomare::exe::tray_icon

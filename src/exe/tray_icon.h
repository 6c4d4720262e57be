#pragma once
// The tray icon and its menu: the way back to the window, the input lock and Quit while
// the program lives in the notification area.

#include "app/core/base/command.h"
#include "exe/ui_pump.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

namespace quillomare::exe::ui_cell {
class UiCells;
}

namespace quillomare::exe::tray_icon {

class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop has a notification area to show the icon in.
    static bool available();
    void show();

    QString status() const { return status_; }
    bool input_locked() const { return input_locked_; }
    bool hotkeys_enabled() const { return hotkeys_enabled_; }
    // The texts follow the values at once.
    void set_status(const QString& status);
    void set_input_locked(bool locked);
    void set_hotkeys_enabled(bool enabled);

    QString tooltip() const { return icon_.toolTip(); }
    QMenu& menu() { return menu_; }
    QAction& open_entry() const { return *open_; }
    QAction& status_entry() const { return *status_entry_; }
    QAction& lock_entry() const { return *lock_; }
    QAction& quit_entry() const { return *quit_; }
    QSystemTrayIcon& icon() { return icon_; }

Q_SIGNALS:
    void open_window();
    void quit();
    // The opposite of the lock state as it stands; the state itself follows the core.
    void set_input_lock(bool on);

private:
    void update_texts();

    QString status_ = QStringLiteral("Ready");
    bool input_locked_ = false;
    bool hotkeys_enabled_ = true;
    QSystemTrayIcon icon_;
    QMenu menu_;
    QAction* open_;
    QAction* status_entry_;
    QAction* lock_;
    QAction* quit_;
};

// The tray's callbacks: open posts the window's opening to the event loop, quit ends it,
// the lock entry sends SetInputLock without waiting.
void connect_tray(TrayIcon& tray, ui_cell::UiCells& cells, app::core::command::Sender commands);

// What the core's messages write into the tray; nothing once the tray is gone.
ui_pump::TrayHooks hooks(QPointer<TrayIcon> tray);

}  // namespace quillomare::exe::tray_icon

#pragma once
// "Follow the system": the desktop's colour-scheme preference, read from the desktop
// portal (org.freedesktop.appearance color-scheme: 1 prefers dark, anything else light)
// and followed through its SettingChanged signal. No bus, no portal or no answer: light.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

namespace quillomare::exe::ui {

class SystemScheme : public QObject {
    Q_OBJECT

public:
    // Asks at once (without waiting for the answer) and listens for changes.
    explicit SystemScheme(QDBusConnection bus, QObject* parent = nullptr);

    bool prefers_dark() const { return dark_; }

    // The portal's value as the scheme: the reply may wrap the number in variants.
    static bool dark_from_portal_value(const QVariant& value);

Q_SIGNALS:
    void changed(bool dark);

private Q_SLOTS:
    void on_setting_changed(const QDBusMessage& message);

private:
    void set_dark(bool dark);

    QDBusConnection bus_;
    bool dark_ = false;
};

}  // namespace quillomare::exe::ui

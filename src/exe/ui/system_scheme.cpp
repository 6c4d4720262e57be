/*
 * Learns the desktop's light or dark preference over D-Bus without blocking. The first answer and
 * later change signals both pass through dark_from_portal_value into set_dark, which emits changed
 * only when the result flips.
 */
#include "exe/ui/system_scheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace quillomare::exe::ui {

namespace {
const QString portal_service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portal_path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings_interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString color_scheme = QStringLiteral("color-scheme");
}  // namespace

SystemScheme::SystemScheme(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    // Subscribed before the read is sent, so a change made while the answer is pending is still
    // heard.
    bus_.connect(portal_service, portal_path, settings_interface, QStringLiteral("SettingChanged"), this,
                 SLOT(on_setting_changed(QDBusMessage)));
    auto call = QDBusMessage::createMethodCall(portal_service, portal_path, settings_interface, QStringLiteral("Read"));
    call << appearance << color_scheme;
    // Never block the start on a portal that is slow to activate.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<QDBusVariant> reply = *w;
        // An error, including no answer within 2000 ms, leaves the current value alone, which is
        // light until a signal says otherwise.
        if (!reply.isError()) set_dark(dark_from_portal_value(reply.value().variant()));
        w->deleteLater();
    });
}

bool SystemScheme::dark_from_portal_value(const QVariant& value) {
    QVariant v = value;
    // A 1 inside two variants takes two passes and yields true. Text that is no number fails the
    // conversion and counts as light.
    for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() && v.metaType() == QMetaType::fromType<QDBusVariant>();
         ++depth)
        v = v.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    return ok && scheme == 1;
}

void SystemScheme::on_setting_changed(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() == 3 && args[0].toString() == appearance && args[1].toString() == color_scheme)
        set_dark(dark_from_portal_value(args[2]));
}

void SystemScheme::set_dark(bool dark) {
    if (dark == dark_) return;
    // Stored before the signal, because Theme reads prefers_dark() again in its handler.
    dark_ = dark;
    emit changed(dark);
}

}  // namespace quillomare::exe::ui

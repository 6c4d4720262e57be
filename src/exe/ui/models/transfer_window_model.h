#pragma once
// TransferWindow's public interface: one object per toast window, handed to
// TransferWindow.qml as `tw`. The toast control writes the properties; the callbacks are
// signals with one handler each, connected by the toast's factory.

#include "exe/ui/models/model_property.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

class TransferWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the transfer toast's factory")

    QM_PROP(QString, title, {})
    QM_PROP(QString, detail, {})
    QM_PROP(double, progress, 0.0)
    QM_PROP(QString, state, {})
    QM_PROP(QString, peer_id, {})
    // Decimal text, so that every id the core uses survives the trip through the window.
    QM_PROP(QString, transfer_id, QStringLiteral("0"))
    QM_PROP(QString, action_label, {})
    QM_PROP(QString, action_target, {})
    QM_PROP(bool, moved_by_user, false)

public:
    using QObject::QObject;

    // A click on the Cancel/Close button.
    Q_SIGNAL void cancel();
    // A click on the action button.
    Q_SIGNAL void action();
    // A pointer move while the left button is held on the window: the displacement since
    // the press, in logical pixels.
    Q_SIGNAL void moved(double dx, double dy);
};

}  // namespace quillomare::exe::ui

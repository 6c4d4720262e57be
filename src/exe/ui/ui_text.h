#pragma once
// Texts the pages compute, for QML: the same functions the bridge's tests cover.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace quillomare::exe::ui {

class UiText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString row_subtitle(const QString& os, const QString& state, const QString& edge,
                                     const QString& note) const;
    // With the locale's decimal separator.
    Q_INVOKABLE QString factor_label(const QString& prefix, double value) const;
    Q_INVOKABLE QString tile_caption(double w, double h, bool this_computer) const;
    Q_INVOKABLE QString detail_line(const QString& os, double w, double h, bool reachable) const;
    Q_INVOKABLE QString arrangement_subtitle(int connected) const;
    Q_INVOKABLE QString unreachable_warning(int count) const;
};

}  // namespace quillomare::exe::ui

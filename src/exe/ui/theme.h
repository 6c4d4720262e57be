#pragma once
// The colour scheme: two fixed palettes installed on the application (Fusion follows
// them) and the colours QML reads. Light or dark comes from the window's theme index, or,
// when it follows the system, from the desktop portal.

#include "exe/bridge/window_look.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quillomare::exe::ui {

class SystemScheme;

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
    Q_PROPERTY(QColor background READ background NOTIFY changed)
    Q_PROPERTY(QColor alternate_background READ alternate_background NOTIFY changed)
    Q_PROPERTY(QColor border READ border NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)

public:
    // The process's one theme, made on first use on the UI thread.
    static Theme* instance();
    static Theme* create(QQmlEngine*, QJSEngine*);

    // 1 light, 2 dark, anything else follows the system. The palette is written only when
    // the scheme it resolves to differs from the one installed.
    Q_INVOKABLE void apply_theme_index(double index);
    // Where "follow the system" reads the desktop's preference (none: light).
    void follow(SystemScheme* source);

    bool dark() const { return dark_; }
    QColor foreground() const { return palette().color(QPalette::WindowText); }
    QColor background() const { return palette().color(QPalette::Window); }
    QColor alternate_background() const { return palette().color(QPalette::AlternateBase); }
    QColor border() const { return palette().color(QPalette::Mid); }
    QColor accent() const { return palette().color(QPalette::Highlight); }
    const QPalette& palette() const;

    // The colour with its alpha multiplied by k (clamped to 0..1).
    Q_INVOKABLE QColor fade(const QColor& colour, double k) const;
    // HSV value raised by a fifth, clamped at 255; hue and saturation kept.
    Q_INVOKABLE QColor brighter(const QColor& colour) const;

    static QPalette light_palette();
    static QPalette dark_palette();

signals:
    void changed();

private:
    Theme();
    void install();

    bridge::Scheme mode_ = bridge::Scheme::System;
    SystemScheme* source_ = nullptr;
    bool installed_ = false;
    bool dark_ = false;
};

}  // namespace quillomare::exe::ui

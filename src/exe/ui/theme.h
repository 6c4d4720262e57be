/*
 * Gives QML and C++ one shared object to read colours from. Scheme-dependent getters read the
 * palette or the scheme table selected by dark_ and are announced by the one changed signal, while
 * colours with a fixed meaning are static and declared constant. Callers state the wanted mode
 * through apply_theme_index and supply the desktop's preference through follow, in either order;
 * the private install then settles both into dark_.
 */
#pragma once
// The colour scheme: two fixed palettes installed on the application (Fusion follows
// them) and the colours QML reads. Light or dark comes from the window's theme index, or,
// when it follows the system, from the desktop portal.

#include "exe/ui_logic/palette.h"
#include "exe/ui_logic/window_look.h"
#include "exe/ui/system_scheme.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace quillomare::exe::ui {

// A colour that differs between light and dark needs NOTIFY changed, or QML bindings keep the old
// value after a switch; CONSTANT fits only getters that ignore dark_. The default constructor is
// private, so QML obtains the object through create().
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
    Q_PROPERTY(QColor focus_ring READ focus_ring NOTIFY changed)
    Q_PROPERTY(QColor control_mark READ control_mark NOTIFY changed)
    // The palette's roles, which the windows hand to their controls.
    Q_PROPERTY(QColor palette_window READ palette_window NOTIFY changed)
    Q_PROPERTY(QColor palette_window_text READ palette_window_text NOTIFY changed)
    Q_PROPERTY(QColor palette_base READ palette_base NOTIFY changed)
    Q_PROPERTY(QColor palette_alternate_base READ palette_alternate_base NOTIFY changed)
    Q_PROPERTY(QColor palette_text READ palette_text NOTIFY changed)
    Q_PROPERTY(QColor palette_button READ palette_button NOTIFY changed)
    Q_PROPERTY(QColor palette_button_text READ palette_button_text NOTIFY changed)
    Q_PROPERTY(QColor palette_bright_text READ palette_bright_text NOTIFY changed)
    Q_PROPERTY(QColor palette_highlight READ palette_highlight NOTIFY changed)
    Q_PROPERTY(QColor palette_highlighted_text READ palette_highlighted_text NOTIFY changed)
    Q_PROPERTY(QColor palette_light READ palette_light NOTIFY changed)
    Q_PROPERTY(QColor palette_midlight READ palette_midlight NOTIFY changed)
    Q_PROPERTY(QColor palette_mid READ palette_mid NOTIFY changed)
    Q_PROPERTY(QColor palette_dark_shade READ palette_dark_shade NOTIFY changed)
    Q_PROPERTY(QColor palette_shadow READ palette_shadow NOTIFY changed)
    Q_PROPERTY(QColor palette_placeholder_text READ palette_placeholder_text NOTIFY changed)
    Q_PROPERTY(QColor palette_tool_tip_base READ palette_tool_tip_base NOTIFY changed)
    Q_PROPERTY(QColor palette_tool_tip_text READ palette_tool_tip_text NOTIFY changed)
    Q_PROPERTY(QColor palette_link READ palette_link NOTIFY changed)
    // The colours with a meaning and the transfer window's own (ui_logic/palette.h).
    Q_PROPERTY(QColor active READ active CONSTANT)
    Q_PROPERTY(QColor connected READ connected CONSTANT)
    Q_PROPERTY(QColor discovered READ discovered CONSTANT)
    Q_PROPERTY(QColor offline READ offline CONSTANT)
    Q_PROPERTY(QColor attention READ attention CONSTANT)
    Q_PROPERTY(QColor invalid READ invalid CONSTANT)
    Q_PROPERTY(QColor extending READ extending CONSTANT)
    Q_PROPERTY(QColor caution READ caution CONSTANT)
    Q_PROPERTY(QColor version_note READ version_note CONSTANT)
    Q_PROPERTY(QColor link READ link CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor on_accent READ on_accent CONSTANT)
    Q_PROPERTY(QColor transfer_window_fill READ transfer_window_fill CONSTANT)
    Q_PROPERTY(QColor transfer_window_border READ transfer_window_border CONSTANT)
    Q_PROPERTY(QColor transfer_window_text READ transfer_window_text CONSTANT)
    Q_PROPERTY(QColor transfer_window_muted_text READ transfer_window_muted_text CONSTANT)
    Q_PROPERTY(QColor transfer_window_track READ transfer_window_track CONSTANT)
    Q_PROPERTY(QColor transfer_window_hover_border READ transfer_window_hover_border CONSTANT)
    Q_PROPERTY(QColor transfer_window_action READ transfer_window_action CONSTANT)
    Q_PROPERTY(QColor transfer_window_action_hover READ transfer_window_action_hover CONSTANT)

public:
    // The process's one theme, made on first use on the UI thread.
    static Theme* instance();
    // Called by the QML engine for the singleton. Both arguments go unused, so several engines
    // would get the same object.
    static Theme* create(QQmlEngine*, QJSEngine*);

    // 1 light, 2 dark, anything else follows the system. The palette is written only when
    // the scheme it resolves to differs from the one installed.
    Q_INVOKABLE void apply_theme_index(double index);
    // Where "follow the system" reads the desktop's preference (none: light).
    void follow(SystemScheme* source);

    // The scheme in effect, not the one asked for: with mode_ at System it may be either, and
    // without a source it is false.
    bool dark() const { return dark_; }
    // Taken from the same palette that is installed on the application, so QML items and the
    // style's controls agree.
    QColor foreground() const { return palette().color(QPalette::WindowText); }
    QColor background() const { return palette().color(QPalette::Window); }
    QColor alternate_background() const { return palette().color(QPalette::AlternateBase); }
    // QPalette has no role for this colour, nor for focus_ring and control_mark, so they come from
    // the scheme table on each read.
    QColor border() const { return colour(ui_logic::palette::scheme_colours(dark_).border); }
    QColor accent() const { return palette().color(QPalette::Highlight); }
    QColor focus_ring() const { return colour(ui_logic::palette::scheme_colours(dark_).focus_ring); }
    QColor control_mark() const { return colour(ui_logic::palette::scheme_colours(dark_).control_mark); }
    // Refers to one of two palettes kept for the life of the process. Fetch it again after
    // changed, since a held reference goes on naming the earlier scheme's palette.
    const QPalette& palette() const;
    // The palette_ getters name a role but no colour group, so they give the palette's current
    // group, Active by default; the separate Disabled text colours do not show through them.
    QColor palette_window() const { return palette().color(QPalette::Window); }
    QColor palette_window_text() const { return palette().color(QPalette::WindowText); }
    QColor palette_base() const { return palette().color(QPalette::Base); }
    QColor palette_alternate_base() const { return palette().color(QPalette::AlternateBase); }
    QColor palette_text() const { return palette().color(QPalette::Text); }
    QColor palette_button() const { return palette().color(QPalette::Button); }
    QColor palette_button_text() const { return palette().color(QPalette::ButtonText); }
    QColor palette_bright_text() const { return palette().color(QPalette::BrightText); }
    QColor palette_highlight() const { return palette().color(QPalette::Highlight); }
    QColor palette_highlighted_text() const { return palette().color(QPalette::HighlightedText); }
    QColor palette_light() const { return palette().color(QPalette::Light); }
    QColor palette_midlight() const { return palette().color(QPalette::Midlight); }
    QColor palette_mid() const { return palette().color(QPalette::Mid); }
    // QPalette's Dark role is a shade for bevels and exists in both schemes; dark() is the flag
    // for the scheme itself.
    QColor palette_dark_shade() const { return palette().color(QPalette::Dark); }
    QColor palette_shadow() const { return palette().color(QPalette::Shadow); }
    QColor palette_placeholder_text() const { return palette().color(QPalette::PlaceholderText); }
    QColor palette_tool_tip_base() const { return palette().color(QPalette::ToolTipBase); }
    QColor palette_tool_tip_text() const { return palette().color(QPalette::ToolTipText); }
    // Follows the scheme, unlike link() below, which is the same in both.
    QColor palette_link() const { return palette().color(QPalette::Link); }

    // The getters from here to transfer_window_action_hover are static and cannot see dark_, which
    // is what allows their properties to be CONSTANT.
    static QColor active() { return colour(ui_logic::palette::active); }
    static QColor connected() { return colour(ui_logic::palette::connected); }
    static QColor discovered() { return colour(ui_logic::palette::discovered); }
    static QColor offline() { return colour(ui_logic::palette::offline); }
    static QColor attention() { return colour(ui_logic::palette::attention); }
    static QColor invalid() { return colour(ui_logic::palette::invalid); }
    static QColor extending() { return colour(ui_logic::palette::extending); }
    static QColor caution() { return colour(ui_logic::palette::caution); }
    static QColor version_note() { return colour(ui_logic::palette::version_note); }
    static QColor link() { return colour(ui_logic::palette::link); }
    static QColor error() { return colour(ui_logic::palette::error); }
    static QColor on_accent() { return colour(ui_logic::palette::on_accent); }
    static QColor transfer_window_fill() { return colour(ui_logic::palette::transfer_window_fill); }
    static QColor transfer_window_border() { return colour(ui_logic::palette::transfer_window_border); }
    static QColor transfer_window_text() { return colour(ui_logic::palette::transfer_window_text); }
    static QColor transfer_window_muted_text() { return colour(ui_logic::palette::transfer_window_muted_text); }
    static QColor transfer_window_track() { return colour(ui_logic::palette::transfer_window_track); }
    static QColor transfer_window_hover_border() { return colour(ui_logic::palette::transfer_window_hover_border); }
    static QColor transfer_window_action() { return colour(ui_logic::palette::transfer_window_action); }
    static QColor transfer_window_action_hover() { return colour(ui_logic::palette::transfer_window_action_hover); }

    // The state maps of ui_logic/palette.h.
    Q_INVOKABLE QColor device_state_colour(const QString& link_state) const;
    // Only the state's text is passed on, not the scheme, so the result depends on the state alone
    // and a light or dark switch does not alter it.
    Q_INVOKABLE QColor tile_state_colour(const QString& link_state) const;
    Q_INVOKABLE QColor setup_step_colour(const QString& step_state) const;
    Q_INVOKABLE QColor transfer_fill_colour(const QString& state) const;
    // QColor's integer constructor expects 0 to 255 in red, green, blue, alpha order; a component
    // outside that range gives an invalid colour.
    static QColor colour(ui_logic::palette::Rgba c) { return QColor(c.r, c.g, c.b, c.a); }

    // The colour with its alpha multiplied by k (clamped to 0..1).
    Q_INVOKABLE QColor fade(const QColor& colour, double k) const;
    // HSV value raised by a fifth, clamped at 255; hue and saturation kept.
    Q_INVOKABLE QColor brighter(const QColor& colour) const;

    // Returned by value, so a caller may alter its copy without touching the shared palettes or
    // the installed one.
    static QPalette light_palette();
    static QPalette dark_palette();

Q_SIGNALS:
    // One signal for all scheme-dependent properties. It comes after dark_ and the application
    // palette are updated, so a handler may read any getter.
    void changed();

private:
    Theme();
    // Has to run after any change to mode_ or source_; it does nothing if the resolved scheme is
    // already installed.
    void install();

    // What was asked for, while dark_ holds what came of it. Starting at System gives light until
    // follow() supplies a source that prefers dark.
    ui_logic::Scheme mode_ = ui_logic::Scheme::System;
    // Not owned. It turns null by itself when the source is destroyed, and the next install() then
    // treats System as light.
    QPointer<SystemScheme> source_;
    bool installed_ = false;
    // Written only by install(), so that palette() and the properties change together with the
    // signal.
    bool dark_ = false;
};

}  // namespace quillomare::exe::ui

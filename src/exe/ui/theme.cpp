/*
 * Resolves the requested mode and the desktop's preference to light or dark, installs the matching
 * palette on the application and tells QML. apply_theme_index and follow change one input each and
 * then call install, which alone writes dark_ and returns early when the outcome is the same. The
 * colour helpers at the end work on their arguments and touch none of this state.
 */
#include "exe/ui/theme.h"

#include "exe/ui/system_scheme.h"

#include <QGuiApplication>
#include <QJSEngine>

#include <algorithm>

namespace quillomare::exe::ui {

namespace {

QPalette make_palette(bool dark) {
    const ui_logic::palette::SchemeColours c = ui_logic::palette::scheme_colours(dark);
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, ui_logic::palette::Rgba v) {
        p.setColor(QPalette::All, role, Theme::colour(v));
    };
    set(QPalette::WindowText, c.window_text);
    set(QPalette::Text, c.text);
    set(QPalette::ButtonText, c.button_text);
    set(QPalette::ToolTipText, c.tool_tip_text);
    set(QPalette::BrightText, c.bright_text);
    set(QPalette::Window, c.window);
    set(QPalette::Base, c.base);
    set(QPalette::AlternateBase, c.alternate_base);
    set(QPalette::ToolTipBase, c.tool_tip_base);
    set(QPalette::Button, c.button);
    set(QPalette::Light, c.light);
    set(QPalette::Midlight, c.midlight);
    set(QPalette::Mid, c.mid);
    set(QPalette::Dark, c.dark);
    set(QPalette::Shadow, c.shadow);
    set(QPalette::Highlight, c.highlight);
    set(QPalette::HighlightedText, c.highlighted_text);
    set(QPalette::Link, c.link);
    set(QPalette::PlaceholderText, c.placeholder_text);
    // Must follow the calls above: they write to every colour group, Disabled included, and would
    // overwrite these.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, Theme::colour(c.disabled_text));
    return p;
}

}  // namespace

QPalette Theme::light_palette() {
    static const QPalette p = make_palette(false);
    return p;
}

QPalette Theme::dark_palette() {
    static const QPalette p = make_palette(true);
    return p;
}

Theme::Theme() = default;

Theme* Theme::instance() {
    // Lives as long as the process: QML's singleton and every window share it.
    static Theme* theme = [] {
        auto* t = new Theme();
        // Runs inside the static's initialiser, so nothing that install() triggers may call
        // instance() again. With no source yet, the first scheme is light.
        t->install();
        return t;
    }();
    return theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    Theme* t = instance();
    // Without this the QML engine could delete an object that C++ code still uses.
    QJSEngine::setObjectOwnership(t, QJSEngine::CppOwnership);
    return t;
}

const QPalette& Theme::palette() const {
    static const QPalette& light = *new QPalette(light_palette());
    static const QPalette& darkp = *new QPalette(dark_palette());
    return dark_ ? darkp : light;
}

void Theme::apply_theme_index(double index) {
    mode_ = ui_logic::scheme_for_theme_index(index);
    install();
}

void Theme::follow(SystemScheme* source) {
    if (source_ == source) return;
    if (source_) disconnect(source_.data(), nullptr, this, nullptr);
    source_ = source;
    // The signal's value is ignored; install() decides from mode_, so a desktop change has no
    // effect while light or dark is fixed.
    if (source_) connect(source_.data(), &SystemScheme::changed, this, [this] { install(); });
    install();
}

void Theme::install() {
    bool dark = false;
    switch (mode_) {
    case ui_logic::Scheme::Light: dark = false; break;
    case ui_logic::Scheme::Dark: dark = true; break;
    case ui_logic::Scheme::System: dark = source_ != nullptr && source_->prefers_dark(); break;
    }
    // installed_ lets the first call through, when light would otherwise equal the initial dark_
    // and no palette would be set.
    if (installed_ && dark == dark_) return;
    installed_ = true;
    dark_ = dark;
    // palette() picks by dark_, so dark_ has to be set by now. Without a QGuiApplication the write
    // is skipped while changed still goes out.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setPalette(palette());
    emit changed();
}

QColor Theme::device_state_colour(const QString& link_state) const {
    return colour(ui_logic::palette::device_state_colour(link_state.toStdString()));
}

QColor Theme::tile_state_colour(const QString& link_state) const {
    return colour(ui_logic::palette::tile_state_colour(link_state.toStdString()));
}

QColor Theme::setup_step_colour(const QString& step_state) const {
    return colour(ui_logic::palette::setup_step_colour(step_state.toStdString()));
}

QColor Theme::transfer_fill_colour(const QString& state) const {
    return colour(ui_logic::palette::transfer_fill_colour(state.toStdString()));
}

QColor Theme::fade(const QColor& colour, double k) const {
    QColor c = colour;
    c.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * k, 0.0, 1.0)));
    return c;
}

QColor Theme::brighter(const QColor& colour) const {
    QColor c = colour.toHsv();
    // Rounds to nearest: 104 gives 124.8 and becomes 125, while 230 gives 276 and stops at 255.
    const int v = std::min(255, static_cast<int>(c.value() * 1.2 + 0.5));
    c.setHsv(c.hsvHue(), c.hsvSaturation(), v, c.alpha());
    return c.toRgb();
}

}  // namespace quillomare::exe::ui

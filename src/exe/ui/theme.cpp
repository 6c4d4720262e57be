#include "exe/ui/theme.h"

#include "exe/ui/system_scheme.h"

#include <QGuiApplication>
#include <QJSEngine>

#include <algorithm>

namespace quillomare::exe::ui {

namespace {

QPalette make_palette(bool dark) {
    QPalette p;
    auto set = [&p](QPalette::ColorRole role, QColor c) { p.setColor(QPalette::All, role, c); };
    const QColor fg = dark ? QColor(255, 255, 255) : QColor(0, 0, 0, 230);
    set(QPalette::WindowText, fg);
    set(QPalette::Text, fg);
    set(QPalette::ButtonText, fg);
    set(QPalette::ToolTipText, fg);
    set(QPalette::BrightText, dark ? QColor(0, 0, 0) : QColor(255, 255, 255));
    set(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xEF, 0xEF, 0xEF));
    set(QPalette::Base, dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xFF, 0xFF, 0xFF));
    set(QPalette::AlternateBase, dark ? QColor(0x32, 0x32, 0x32) : QColor(0xF7, 0xF7, 0xF7));
    set(QPalette::ToolTipBase, dark ? QColor(0x2B, 0x2B, 0x2B) : QColor(0xFF, 0xFF, 0xFF));
    set(QPalette::Button, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(0xEF, 0xEF, 0xEF));
    set(QPalette::Light, dark ? QColor(0x3C, 0x3C, 0x3C) : QColor(0xFF, 0xFF, 0xFF));
    set(QPalette::Midlight, dark ? QColor(0x34, 0x34, 0x34) : QColor(0xE3, 0xE3, 0xE3));
    set(QPalette::Mid, dark ? QColor(0x4A, 0x4A, 0x4A) : QColor(0xB8, 0xB8, 0xB8));
    set(QPalette::Dark, dark ? QColor(0x1A, 0x1A, 0x1A) : QColor(0x9F, 0x9F, 0x9F));
    set(QPalette::Shadow, dark ? QColor(0, 0, 0) : QColor(0x76, 0x76, 0x76));
    set(QPalette::Highlight, dark ? QColor(0x60, 0xCD, 0xFF) : QColor(0x00, 0x67, 0xC0));
    set(QPalette::HighlightedText, dark ? QColor(0, 0, 0) : QColor(255, 255, 255));
    set(QPalette::Link, dark ? QColor(0x60, 0xCD, 0xFF) : QColor(0x00, 0x67, 0xC0));
    set(QPalette::PlaceholderText, dark ? QColor(255, 255, 255, 128) : QColor(0, 0, 0, 128));
    const QColor faded = dark ? QColor(255, 255, 255, 100) : QColor(0, 0, 0, 100);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faded);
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
        t->install();
        return t;
    }();
    return theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    Theme* t = instance();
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
    if (installed_ && dark == dark_) return;
    installed_ = true;
    dark_ = dark;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setPalette(palette());
    emit changed();
}

QColor Theme::fade(const QColor& colour, double k) const {
    QColor c = colour;
    c.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * k, 0.0, 1.0)));
    return c;
}

QColor Theme::brighter(const QColor& colour) const {
    QColor c = colour.toHsv();
    const int v = std::min(255, static_cast<int>(c.value() * 1.2 + 0.5));
    c.setHsv(c.hsvHue(), c.hsvSaturation(), v, c.alpha());
    return c.toRgb();
}

}  // namespace quillomare::exe::ui

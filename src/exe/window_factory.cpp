#include "exe/window_factory.h"

#include "core/log.h"
#include "exe/ui_pump.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/ui/theme.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_wiring.h"

#include "exe/ui_logic/window_look.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <QIcon>
#include <QPixmap>

namespace quillomare::exe::window_factory {

namespace {
auto logger() { return core::log::get("quillomare"); }

std::unique_ptr<ui_cell::MainWindowHost> failed(const QString& error) {
    logger()->error("main window build failed: {}", error.toStdString());
    return nullptr;
}

// A screen shorter than the window's own size gets a window as tall as its free area
// (never below the minimum), from the top of that area, so nothing opens off screen.
void fit_to_screen(QQuickWindow& w) {
    QScreen* screen = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    const auto size = ui_logic::fit_to_screen({w.width(), w.height()}, {w.minimumWidth(), w.minimumHeight()},
                                              free.width(), free.height());
    if (size.width == w.width() && size.height == w.height()) return;
    w.resize(size.width, size.height);
    w.setPosition(std::clamp(w.x(), free.left(), std::max(free.left(), free.right() + 1 - size.width)), free.top());
    logger()->info("main window fitted to the screen size={}x{} free={}x{}", size.width, size.height, free.width(),
                   free.height());
}
}  // namespace

std::unique_ptr<ui_cell::MainWindowHost> create_main_window(const MainWindowInputs& inputs, ui_engine::Engine& engine,
                                                            ui_cell::UiCells& cells) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return failed(QStringLiteral("the UI toolkit is not running"));

    auto model = std::make_unique<ui::MainWindowModel>();
    // The theme and the settings mirror first, so the first frame is already right.
    ui::Theme* theme = ui::Theme::instance();
    // A rebuilt window starts from the last list it had; the core's answer to ResyncUi follows.
    ui_pump::show_device_rows(*model, cells);
    ui_wiring::apply_config(*model, inputs.config, cells);
    theme->apply_theme_index(model->theme_index());
    QObject::connect(model.get(), &ui::MainWindowModel::theme_index_changed, theme,
                     [theme, m = model.get()] { theme->apply_theme_index(m->theme_index()); });

    auto window = engine.create_main_window(model.get());
    if (!window) return failed(window.error());
    (*window)->setIcon(QIcon(QPixmap::fromImage(model->icon())));

    auto host = std::make_unique<ui_cell::MainWindowHost>(std::move(model), std::unique_ptr<QQuickWindow>(*window));
    host->set_close_handler([&cells] {
        // The toolkit closes every window on its way out: let it.
        if (cells.quitting()) return true;
        ui_wiring::on_close_requested(cells);
        return false;
    });
    ui_wiring::connect_main_window(*host, cells, inputs.commands, inputs.cloud);

    fit_to_screen(host->window());
    host->window().show();
    if (!host->window().handle()) return nullptr;
    // The core sends everything this window missed while it did not exist.
    app::core::command::Sender commands = inputs.commands;
    commands.send(app::core::command::cmd::ResyncUi{});
    return host;
}

}  // namespace quillomare::exe::window_factory

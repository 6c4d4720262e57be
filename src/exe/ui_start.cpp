#include "exe/ui_start.h"

#include "exe/ui/system_scheme.h"
#include "exe/ui/theme.h"
#include "exe/window_factory.h"

#include <QCoreApplication>

namespace quillomare::exe::ui_start {

UiSession::UiSession(const core::Config& config, app::core::command::Sender commands) : cells_(timers_) {
    cells_.quit = [] { QCoreApplication::quit(); };
    // "Follow the system" reads the desktop portal on the session bus.
    ui::Theme::instance()->follow(new ui::SystemScheme(QDBusConnection::sessionBus(), &cells_));
    window_factory::MainWindowInputs inputs{config, std::move(commands), config.cloud};
    cells_.set_main_window_factory(
        [this, inputs] { return window_factory::create_main_window(inputs, engine_, cells_); });
}

}  // namespace quillomare::exe::ui_start

#include "exe/ui_start.h"

#include "exe/receiver_window.h"
#include "exe/ui/system_scheme.h"
#include "exe/ui/theme.h"
#include "exe/transfer_toast.h"
#include "exe/window_factory.h"

#include <QCoreApplication>

#include <memory>

namespace quillomare::exe::ui_start {

UiSession::UiSession(const core::Config& config, app::core::command::Sender commands,
                     const net::identity::Identity& identity)
    : cells_(timers_), apply_{cells_, {}, commands} {
    cells_.quit = [] { QCoreApplication::quit(); };
    cells_.this_device = net::identity::device_uuid(identity.public_key);
    cells_.this_fingerprint = net::identity::fingerprint(identity.public_key);
    // "Follow the system" reads the desktop portal on the session bus.
    ui::Theme::instance()->follow(new ui::SystemScheme(QDBusConnection::sessionBus(), &cells_));
    cells_.set_transfer_window_factory(
        [this, commands] { return transfer_toast::create_transfer_toast(commands, engine_, cells_); });
    cells_.receiver().set_window_factory([this](ui::DisplayWindowModel* m) { return engine_.create_display_window(m); });
    window_factory::MainWindowInputs inputs{config, std::move(commands), config.cloud};
    cells_.set_main_window_factory(
        [this, inputs] { return window_factory::create_main_window(inputs, engine_, cells_); });
}

UiSession::~UiSession() = default;

ui_pump::PostToUi UiSession::poster() { return inbox_.poster(); }

}  // namespace quillomare::exe::ui_start

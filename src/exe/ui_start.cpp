#include "exe/ui_start.h"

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
    window_factory::MainWindowInputs inputs{config, std::move(commands), config.cloud};
    cells_.set_main_window_factory(
        [this, inputs] { return window_factory::create_main_window(inputs, engine_, cells_); });
}

UiSession::~UiSession() {
    std::lock_guard lock(gate_->mutex);
    gate_->session = nullptr;
}

ui_pump::PostToUi UiSession::poster() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->session = this;
    }
    return [gate = gate_](ui_pump::UiMessage message) {
        std::lock_guard lock(gate->mutex);
        UiSession* s = gate->session;
        if (!s) return;
        // Queued calls to one receiver run in the order posted; those still queued when
        // the cells go are dropped with them.
        auto held = std::make_shared<ui_pump::UiMessage>(std::move(message));
        QMetaObject::invokeMethod(
            &s->cells_, [s, held] { ui_pump::apply_message(std::move(*held), s->apply_); }, Qt::QueuedConnection);
    };
}

}  // namespace quillomare::exe::ui_start

#include "exe/transfer_toast.h"

#include "core/log.h"
#include "core/uuid.h"
#include "exe/ui/models/transfer_window_model.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <charconv>
#include <cmath>

namespace quillomare::exe::transfer_toast {

namespace {

namespace cmd = app::core::command::cmd;

QString text(const std::string& s) { return QString::fromStdString(s); }

std::optional<std::uint64_t> decimal_u64(const QString& s) {
    const std::string t = s.toStdString();
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc{} || end != t.data() + t.size() || t.empty()) return std::nullopt;
    return v;
}

double scale_of(const QWindow& w) {
    const double dpr = w.devicePixelRatio();
    return std::isfinite(dpr) && dpr > 0 ? dpr : 1.0;
}

// Cancel/Close: a running transfer is cancelled; the toast hides in every state.
void on_cancel_toast_transfer(app::core::command::Sender& commands, ui::TransferWindowModel& tw,
                              ui_cell::UiCells& cells) {
    const bool running = tw.state() != QLatin1String("done") && tw.state() != QLatin1String("failed") &&
                         tw.state() != QLatin1String("landed");
    const auto peer = core::parse_uuid(tw.peer_id().toStdString());
    const auto id = decimal_u64(tw.transfer_id());
    // Close on a finished toast cancels nothing: its id may since name another transfer.
    if (running && peer && id) commands.send(cmd::CancelTransfer{*peer, *id});
    cells.toast_control().on_closed_by_user();
}

// The action button: its target opened, or the landed files shown.
void on_show_landed(app::core::command::Sender& commands, ui::TransferWindowModel& tw, ui_cell::UiCells& cells) {
    if (!tw.action_target().isEmpty())
        commands.send(cmd::OpenUrl{tw.action_target().toStdString()});
    else if (tw.state() == QLatin1String("landed"))
        commands.send(cmd::ShowLanded{});
    cells.toast_control().on_closed_by_user();
}

// The user drags the toast: it stays where they put it from now on.
void on_toast_dragged(ui_cell::TransferWindowHost& toast, double dx, double dy) {
    toast.model().set_moved_by_user(true);
    QQuickWindow& w = toast.window();
    const double s = scale_of(w);
    const auto [x, y] = ui_logic::dragged_position(static_cast<int>(std::lround(w.x() * s)),
                                                 static_cast<int>(std::lround(w.y() * s)), dx, dy, s);
    w.setPosition(static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
}

}  // namespace

bool ToastDriver::exists() const { return cells_.transfer_window() != nullptr; }

bool ToastDriver::create() { return cells_.get_or_create_transfer_window() != nullptr; }

bool ToastDriver::visible() const {
    auto* t = cells_.transfer_window();
    return t && t->window().isVisible();
}

ui_logic::ToastFields ToastDriver::fields() const {
    auto* t = cells_.transfer_window();
    if (!t) return {};
    const auto& m = t->model();
    return {m.title().toStdString(),        m.detail().toStdString(),        m.state().toStdString(),
            m.progress(),                   m.peer_id().toStdString(),       decimal_u64(m.transfer_id()).value_or(0),
            m.action_label().toStdString(), m.action_target().toStdString()};
}

void ToastDriver::fill(const ui_logic::ToastFields& f) {
    auto* t = cells_.transfer_window();
    if (!t) return;
    auto& m = t->model();
    m.set_title(text(f.title));
    m.set_detail(text(f.detail));
    m.set_state(text(f.state));
    m.set_progress(f.progress);
    m.set_peer_id(text(f.peer_id));
    m.set_transfer_id(QString::number(f.transfer_id));
    m.set_action_label(text(f.action_label));
    m.set_action_target(text(f.action_target));
}

void ToastDriver::place_and_show() {
    if (auto* t = cells_.transfer_window()) place_transfer_toast(*t);
}

void ToastDriver::hide() {
    if (auto* t = cells_.transfer_window()) t->window().hide();
}

void ToastDriver::release_if_hidden() { cells_.release_idle_toast(); }

void ToastDriver::start(ui_logic::ToastTimer kind, std::chrono::milliseconds delay, std::uint64_t generation) {
    cells_.timers().single_shot(delay, &cells_, [this, kind, generation] { control_.on_timer(kind, generation); });
}

void place_transfer_toast(ui_cell::TransferWindowHost& toast) {
    QQuickWindow& w = toast.window();
    if (!toast.model().moved_by_user()) {
        std::vector<ui_logic::DisplayRect> displays;
        const QScreen* primary = QGuiApplication::primaryScreen();
        for (const QScreen* screen : QGuiApplication::screens()) {
            // The full monitor area (taskbar included), in physical pixels.
            const QRect g = screen->geometry();
            const double r = screen->devicePixelRatio();
            displays.push_back({g.x() * r, g.y() * r, g.width() * r, g.height() * r, screen == primary});
        }
        if (const auto* d = ui_logic::primary_display(displays)) {
            const double s = scale_of(w);
            const auto [x, y] = ui_logic::toast_corner(*d, s);
            w.setPosition(static_cast<int>(std::lround(x / s)), static_cast<int>(std::lround(y / s)));
        }
    }
    w.show();
}

std::unique_ptr<ui_cell::TransferWindowHost> create_transfer_toast(app::core::command::Sender commands,
                                                                   ui_engine::Engine& engine, ui_cell::UiCells& cells) {
    auto failed = [](const QString& error) -> std::unique_ptr<ui_cell::TransferWindowHost> {
        core::log::get("quillomare")->error("transfer toast build failed: {}", error.toStdString());
        return nullptr;
    };
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return failed(QStringLiteral("the UI toolkit is not running"));
    auto model = std::make_unique<ui::TransferWindowModel>();
    auto window = engine.create_transfer_window(model.get());
    if (!window) return failed(window.error());
    (*window)->create();
    if (!(*window)->handle()) {
        delete *window;
        return failed(QStringLiteral("no native window"));
    }
    auto host = std::make_unique<ui_cell::TransferWindowHost>(std::move(model), std::unique_ptr<QQuickWindow>(*window));
    ui::TransferWindowModel* tw = &host->model();
    // Handlers live as long as the model: it is their context object.
    QObject::connect(tw, &ui::TransferWindowModel::cancel, tw,
                     [commands, tw, &cells]() mutable { on_cancel_toast_transfer(commands, *tw, cells); });
    QObject::connect(tw, &ui::TransferWindowModel::action, tw,
                     [commands, tw, &cells]() mutable { on_show_landed(commands, *tw, cells); });
    QObject::connect(tw, &ui::TransferWindowModel::moved, tw,
                     [h = host.get()](double dx, double dy) { on_toast_dragged(*h, dx, dy); });
    return host;
}

}  // namespace quillomare::exe::transfer_toast

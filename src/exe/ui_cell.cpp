/*
 * Builds windows through their factories on demand, shows and focuses them, and drops them again
 * once hidden. Each host owns a model and the window reading it, and tears them down in that order
 * of dependence. A close request passes through the main host's event filter, which lets it
 * through or turns it down. Frame requests from other threads are merged behind an atomic flag
 * into one queued call on the UI thread.
 */
#include "exe/ui_cell.h"

#include "core/log.h"
#include "exe/receiver_window.h"
#include "exe/ui_logic/toast_control.h"
#include "exe/transfer_toast.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/ui/models/transfer_window_model.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace quillomare::exe::ui_cell {

namespace {

auto logger() { return core::log::get("quillomare::ui_cell"); }

void assert_ui_thread() { Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == qApp->thread()); }

}  // namespace

MainWindowHost::MainWindowHost(std::unique_ptr<ui::MainWindowModel> model, std::unique_ptr<QQuickWindow> window)
    : model_(std::move(model)), window_(std::move(window)) {
    window_->installEventFilter(this);
}

// The filter comes off first, so nothing sent while the window is being destroyed reaches the
// close handler of a half-dead host.
MainWindowHost::~MainWindowHost() {
    window_->removeEventFilter(this);
    window_.reset();
    model_.reset();
}

// Returning false lets the close go on; ignoring the event and returning true stops it. With no
// handler set the close is refused too.
bool MainWindowHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) {
        if (close_handler_ && close_handler_()) return false;
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

TransferWindowHost::TransferWindowHost(std::unique_ptr<ui::TransferWindowModel> model,
                                       std::unique_ptr<QQuickWindow> window)
    : model_(std::move(model)), window_(std::move(window)) {}

TransferWindowHost::~TransferWindowHost() {
    window_.reset();
    model_.reset();
}

UiCells::UiCells(UiTimers& timers, QObject* parent)
    : QObject(parent),
      timers_(timers),
      toast_driver_(std::make_unique<transfer_toast::ToastDriver>(*this)),
      receiver_(std::make_unique<receiver::Receiver>(*this)) {
    // The default pump reads receiver_ when it runs, not now; set_frame_pump replaces it.
    frame_pump_ = [this] { receiver_->pump_frame(); };
}

UiCells::~UiCells() {
    receiver_.reset();
    main_.reset();
    toast_.reset();
}

ui_logic::TransferToastControl& UiCells::toast_control() { return toast_driver_->control(); }

MainWindowHost* UiCells::get_or_create_main_window() {
    assert_ui_thread();
    // A factory that returned null leaves main_ empty, so the next call tries again.
    if (!main_ && main_factory_) main_ = main_factory_();
    return main_.get();
}

void UiCells::open_main_window() {
    assert_ui_thread();
    if (auto* host = get_or_create_main_window()) {
        QQuickWindow& w = host->window();
        w.show();
        // Clears just the minimised bit, so a maximised window comes back maximised.
        w.setWindowStates(w.windowStates() & ~Qt::WindowMinimized);
        w.requestActivate();
    }
    timers_.single_shot(refocus_delay, this, [this] { refocus_main_window(); });
}

void UiCells::refocus_main_window() {
    // The window may have been released before the timer fires, hence the test.
    if (main_) main_->window().requestActivate();
}

void UiCells::release_idle_main_window() {
    assert_ui_thread();
    // Visibility is tested here, at release time, because the window may have been shown again
    // since the release was scheduled.
    if (main_ && !main_->window().isVisible()) {
        main_.reset();
        logger()->info("main window released (tray idle, ADR-138)");
    }
    if (!toast_control().transfers_active()) release_idle_toast();
}

TransferWindowHost* UiCells::get_or_create_transfer_window() {
    assert_ui_thread();
    if (!toast_ && toast_factory_) toast_ = toast_factory_();
    return toast_.get();
}

void UiCells::release_idle_toast() {
    if (toast_ && !toast_->window().isVisible()) {
        toast_.reset();
        logger()->debug("transfer toast released (ADR-138)");
    }
}

void UiCells::request_quit() {
    // Set before quit runs, so that code reached from it already sees quitting() as true.
    quitting_ = true;
    if (quit) quit();
}

void UiCells::post_frame_pump() {
    if (!QCoreApplication::instance()) return;
    if (frame_pump_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before pumping: a request arriving during the pump then queues another call,
            // whereas clearing afterwards could lose it.
            frame_pump_posted_ = false;
            if (frame_pump_) frame_pump_();
        },
        Qt::QueuedConnection);
}

}  // namespace quillomare::exe::ui_cell

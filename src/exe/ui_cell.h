#pragma once
// The UI thread's cells: the windows (built on first need through their factories and
// released when they have been hidden a while, so a program idle in the tray holds no
// window) and the bookkeeping the bridge needs to rebuild them. One object per bridge;
// every member is used on the UI thread only, except `post_frame_pump`.

#include "core/config.h"
#include "core/place.h"
#include "core/uuid.h"
#include "exe/ui_logic/device_model.h"
#include "exe/ui_timers.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quillomare::exe::ui {
class MainWindowModel;
class TransferWindowModel;
}  // namespace quillomare::exe::ui
namespace quillomare::exe::transfer_toast {
class ToastDriver;
}
namespace quillomare::exe::receiver {
class Receiver;
}
namespace quillomare::exe::ui_logic {
class TransferToastControl;
}

namespace quillomare::exe::ui_cell {

// One main window: its model and the window bound to it. The window goes first, so that
// no binding outlives the model it reads.
class MainWindowHost : public QObject {
    Q_OBJECT

public:
    MainWindowHost(std::unique_ptr<ui::MainWindowModel> model, std::unique_ptr<QQuickWindow> window);
    ~MainWindowHost() override;

    ui::MainWindowModel& model() const { return *model_; }
    QQuickWindow& window() const { return *window_; }

    // Every close request (the window manager's, a `close()`, the toolkit's own when the
    // program quits) comes here. The handler answers whether the window may really close;
    // otherwise the request is only a request and the handler decides what it means.
    void set_close_handler(std::function<bool()> handler) { close_handler_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<ui::MainWindowModel> model_;
    std::unique_ptr<QQuickWindow> window_;
    std::function<bool()> close_handler_;
};

// One transfer toast: its model and the window bound to it, the window going first.
class TransferWindowHost {
public:
    TransferWindowHost(std::unique_ptr<ui::TransferWindowModel> model, std::unique_ptr<QQuickWindow> window);
    ~TransferWindowHost();

    ui::TransferWindowModel& model() const { return *model_; }
    QQuickWindow& window() const { return *window_; }

private:
    std::unique_ptr<ui::TransferWindowModel> model_;
    std::unique_ptr<QQuickWindow> window_;
};

class UiCells : public QObject {
    Q_OBJECT

public:
    explicit UiCells(UiTimers& timers, QObject* parent = nullptr);
    ~UiCells() override;

    UiTimers& timers() const { return timers_; }

    // Main window.
    using MainWindowFactory = std::function<std::unique_ptr<MainWindowHost>()>;
    void set_main_window_factory(MainWindowFactory factory) { main_factory_ = std::move(factory); }
    MainWindowHost* main_window() const { return main_.get(); }
    // The window, built by the factory when there is none; null when there is no factory
    // or it failed.
    MainWindowHost* get_or_create_main_window();
    // Shows, un-minimises and focuses the window (building it first when needed), and asks
    // for focus once more a little later.
    void open_main_window();
    void refocus_main_window();
    // Drops the main window when it is still hidden; then the toast when nothing moves.
    void release_idle_main_window();

    // Transfer toast, and what decides when it shows.
    using TransferWindowFactory = std::function<std::unique_ptr<TransferWindowHost>()>;
    void set_transfer_window_factory(TransferWindowFactory factory) { toast_factory_ = std::move(factory); }
    TransferWindowHost* transfer_window() const { return toast_.get(); }
    TransferWindowHost* get_or_create_transfer_window();
    void release_idle_toast();
    ui_logic::TransferToastControl& toast_control();

    // The receiving end of Extend: its window and the frame pump's target.
    receiver::Receiver& receiver() const { return *receiver_; }

    // The receiver's frame waker: callable from any thread; while one call is pending on
    // the UI thread, further calls add nothing.
    void set_frame_pump(std::function<void()> pump) { frame_pump_ = std::move(pump); }
    void post_frame_pump();

    // Ends the UI event loop (the stop then runs); a window closed while quitting closes.
    void request_quit();
    bool quitting() const { return quitting_; }
    // What ends the loop (the application's quit; tests count calls).
    std::function<void()> quit;
    // Sets the tray icon's hot-key flag; empty while there is no tray.
    std::function<void(bool)> tray_hotkeys;
    // Whether the desktop shows the tray icon now; without one the window never hides
    // itself, since nothing would bring it back.
    std::function<bool()> tray_available;

    // What a rebuilt window is filled from, besides the core's answer to ResyncUi.
    core::Layout stored_layout;
    std::set<core::Uuid> present_set;
    // The last device list, as the window's rows.
    std::vector<ui_logic::DeviceRow> device_rows;
    // Each listed computer's stored settings by id, whose placement fields the device
    // settings page has no control for and must not lose.
    std::map<std::string, core::DeviceSettings> stored_device_settings;
    std::optional<core::Uuid> this_device;
    std::string this_fingerprint;
    std::optional<std::string> controlled_name;
    unsigned connected_count = 0;

private:
    UiTimers& timers_;
    MainWindowFactory main_factory_;
    std::unique_ptr<MainWindowHost> main_;
    TransferWindowFactory toast_factory_;
    std::unique_ptr<TransferWindowHost> toast_;
    std::unique_ptr<transfer_toast::ToastDriver> toast_driver_;
    std::function<void()> frame_pump_;
    std::unique_ptr<receiver::Receiver> receiver_;
    std::atomic<bool> frame_pump_posted_{false};
    bool quitting_ = false;
};

// Time from a close to the tray until a still hidden window is released.
inline constexpr std::chrono::milliseconds release_delay{2000};
// The second request for focus after opening.
inline constexpr std::chrono::milliseconds refocus_delay{450};

}  // namespace quillomare::exe::ui_cell

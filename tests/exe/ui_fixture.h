#pragma once
// The UI tests' rig: manual timers, the real engine, cells and main-window factory with a
// real command queue whose far end the test reads, and helpers to find items, click them
// and read pixels of the rendered window.

#include "app/core/base/command.h"
#include "core/config.h"
#include "exe/ui/models/main_window_model.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_timers.h"
#include "exe/transfer_toast.h"
#include "exe/window_factory.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillomare::exe::testing {

// Timers that fire only when the test advances time.
class ManualUiTimers final : public UiTimers {
public:
    void single_shot(std::chrono::milliseconds delay, QObject* context, std::function<void()> fn) override;
    // Moves time on, firing what falls due in order; a timer whose context is gone is dropped.
    void advance(std::chrono::milliseconds by);
    std::vector<std::chrono::milliseconds> pending_delays() const;

private:
    struct Entry {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    std::chrono::milliseconds now_{0};
    std::vector<Entry> entries_;
};

class UiFixture {
public:
    explicit UiFixture(QUrl main_window = ui_engine::Engine::main_window_url());
    ~UiFixture();

    core::Config config;
    ManualUiTimers timers;
    std::unique_ptr<ui_engine::Engine> engine;
    std::unique_ptr<ui_cell::UiCells> cells;
    app::core::command::Sender sender;
    app::core::command::Receiver receiver;
    int quit_calls = 0;

    // The main window through the real factory, shown offscreen at `size` (the window's
    // own size when none), with every pending event and layout pass run.
    ui_cell::MainWindowHost* open(QSize size = {});
    ui::MainWindowModel& mw() const;
    QQuickWindow& window() const;

    // Runs posted events and the window's polish (layout) pass.
    void settle() const;

    QQuickItem* find(const char* object_name) const;
    QQuickItem* find_in(QObject* root, const char* object_name) const;
    // The device list's row for a device id; null when the list shows none.
    QQuickItem* device_row(const QString& device_id) const;
    std::vector<QQuickItem*> device_rows() const;
    // The item a Loader holds, found by the Loader's name; null while inactive.
    QQuickItem* loaded(const char* loader_name) const;
    // The commands sent so far, taken off the queue.
    std::vector<app::core::command::Command> commands();
    // Clicks the item's centre with the left button.
    void click(QQuickItem* item) const;
    void hover(QQuickItem* item) const;
    // Types the text into the item that has the keyboard focus, one key at a time.
    void type(const QString& text) const;
    // Scrolls the nearest Flickable around the item so the item is in view.
    void reveal(QQuickItem* item) const;
    // Brings the item into view, then clicks it.
    void click_shown(QQuickItem* item) const {
        reveal(item);
        click(item);
    }

    QImage grab() const;
    // Writes the window as <name>.png into $QM_UI_SHOTS_DIR when that is set.
    void shot(const std::string& name) const;
};

// With QM_X11_TOOLS set to "X,Y WxH" (a test run on an X server of its own): the visible
// window named "Quillomare transfer" is at X,Y with size WxH as xdotool reads them, and
// with QM_UI_SHOTS_DIR set it is saved as <name>.png by ImageMagick's import.
void check_toast_with_x_tools(const std::string& shot_name);

// Rendered colour and expected colour differ by at most `tolerance` in each channel.
::testing::AssertionResult colour_near(QColor actual, QColor expected, int tolerance = 2);
// `top` at its alpha over the opaque `bottom`.
QColor blend(QColor top, QColor bottom);

}  // namespace quillomare::exe::testing

#pragma once
// The UI side of a start: the renderer and style, the one QML engine, the UI-thread cells
// with the main window's factory, in the order the stop must undo them (cells before the
// engine, both before the QApplication).

#include "app/core/loop/command.h"
#include "core/config.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_timers.h"

namespace quillomare::exe::ui_start {

class UiSession {
public:
    // Needs the QApplication. The factory gets a copy of the start-up settings and a
    // command sender; no window exists yet.
    UiSession(const core::Config& config, app::core::command::Sender commands);

    ui_cell::UiCells& cells() { return cells_; }
    ui_engine::Engine& engine() { return engine_; }

private:
    QtUiTimers timers_;
    ui_engine::Engine engine_;
    ui_cell::UiCells cells_;
};

}  // namespace quillomare::exe::ui_start

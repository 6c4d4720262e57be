#pragma once
// What the windows' callbacks and the settings messages do on the UI thread.

#include "core/config.h"

namespace quillomare::exe::ui {
class MainWindowModel;
}
namespace quillomare::exe::ui_cell {
class UiCells;
}

namespace quillomare::exe::ui_wiring {

// The settings mirror from a Config: a fresh, empty transfer list, the name and folder
// (committed and in their fields), the theme, the switches, the version text, this
// computer's fingerprint when known, and the arrangement copy in the cells.
void apply_config(ui::MainWindowModel& window, const core::Config& config, ui_cell::UiCells& cells);

// The main window's close request: pending settings edits are committed first; with
// `close_to_tray` off the program stops, otherwise the window hides and is released 2 s
// later if it is still hidden then.
void on_close_requested(ui_cell::UiCells& cells);

// Ends the UI event loop.
void on_quit(ui_cell::UiCells& cells);

}  // namespace quillomare::exe::ui_wiring

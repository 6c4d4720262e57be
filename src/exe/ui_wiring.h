#pragma once
// What the windows' callbacks and the settings messages do on the UI thread.

#include "app/core/base/command.h"
#include "core/config.h"
#include "exe/ui/models/snap_preview.h"

#include <QString>

namespace quillomare::exe::ui {
class MainWindowModel;
}
namespace quillomare::exe::ui_cell {
class MainWindowHost;
class UiCells;
}  // namespace quillomare::exe::ui_cell

namespace quillomare::exe::ui_wiring {

// The settings mirror from a Config: the name and folder (committed and in their fields),
// the theme, the switches, the version text, this computer's fingerprint when known, the
// arrangement copy in the cells, then the arrangement models. Running transfers stay in
// the strip (a resync must not hide them); finished ones go.
void apply_config(ui::MainWindowModel& window, const core::Config& config, ui_cell::UiCells& cells);

// Connects one handler to each of the main window's callbacks. Each handler builds its
// command and offers it without waiting; an id that does not parse is refused with a log
// line and nothing is sent. `startup_cloud` is carried in every settings record.
void connect_main_window(ui_cell::MainWindowHost& host, ui_cell::UiCells& cells,
                         app::core::command::Sender commands, bool startup_cloud);

// The arrangement editor's snap preview, from the cells' arrangement and present set.
ui::SnapPreview on_snap_preview(const ui_cell::UiCells& cells, const QString& id, double x, double y);

// The main window's close request: pending settings edits are committed first; with
// `close_to_tray` off the program stops, otherwise the window hides and is released 2 s
// later if it is still hidden then. With no tray to come back from, it is minimised.
void on_close_requested(ui_cell::UiCells& cells);

// Ends the UI event loop.
void on_quit(ui_cell::UiCells& cells);

}  // namespace quillomare::exe::ui_wiring

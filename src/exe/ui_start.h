#pragma once
// The UI side of a start: the renderer and style, the one QML engine, the UI-thread cells
// with the main window's factory, and the place where the core's messages are applied, in
// the order the stop must undo them (cells before the engine, both before the
// QApplication).

#include "app/core/base/command.h"
#include "core/config.h"
#include "exe/ui_cell.h"
#include "exe/ui_engine.h"
#include "exe/ui_inbox.h"
#include "exe/ui_pump.h"
#include "exe/ui_timers.h"
#include "net/identity.h"

#include <vector>

namespace quillomare::exe::ui_start {

class UiSession {
public:
    // Needs the QApplication. The factory gets a copy of the start-up settings and a
    // command sender; `identity` is the one the core was handed too. No window exists yet.
    UiSession(const core::Config& config, app::core::command::Sender commands, const net::identity::Identity& identity);

    ui_cell::UiCells& cells() { return cells_; }
    ui_engine::Engine& engine() { return engine_; }
    ui_pump::ApplyContext& apply_context() { return apply_; }

    ~UiSession();
    UiSession(const UiSession&) = delete;
    UiSession& operator=(const UiSession&) = delete;

    // For the pump, callable from any thread and past the session's end: applies each
    // message on the UI thread after those posted before it; dropped once the session is
    // gone.
    ui_pump::PostToUi poster();

private:
    QtUiTimers timers_;
    ui_engine::Engine engine_;
    ui_cell::UiCells cells_;
    ui_pump::ApplyContext apply_;
    // Goes first: nothing is applied once the cells go.
    ui_inbox::UiInbox inbox_{
        &cells_, [this](std::vector<ui_pump::UiMessage> batch) { ui_pump::apply_messages(std::move(batch), apply_); }};
};

}  // namespace quillomare::exe::ui_start

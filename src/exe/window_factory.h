#pragma once
// The main window's factory: builds the window from the one engine, fills it from the
// start-up settings, wires it and shows it; a rebuilt window then asks the core for its
// whole state again.

#include "app/core/base/command.h"
#include "core/config.h"

#include <memory>

namespace quillomare::exe::ui_engine {
class Engine;
}
namespace quillomare::exe::ui_cell {
class MainWindowHost;
class UiCells;
}  // namespace quillomare::exe::ui_cell

namespace quillomare::exe::window_factory {

struct MainWindowInputs {
    core::Config config;  // as loaded at start
    app::core::command::Sender commands;
    bool cloud = false;  // the start-up setting, which the window has no switch for
};

// The shown window, or none (logged as "main window build failed: {error}").
std::unique_ptr<ui_cell::MainWindowHost> create_main_window(const MainWindowInputs& inputs, ui_engine::Engine& engine,
                                                            ui_cell::UiCells& cells);

}  // namespace quillomare::exe::window_factory

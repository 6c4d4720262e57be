#pragma once
// The transfer toast on the Qt side: its factory, the handlers of its callbacks, where it
// is placed, and the toast control wired to the UI thread's toast cell and timers.

#include "app/core/base/command.h"
#include "exe/ui_logic/toast_control.h"

#include <memory>

namespace quillomare::exe::ui_engine {
class Engine;
}
namespace quillomare::exe::ui_cell {
class TransferWindowHost;
class UiCells;
}  // namespace quillomare::exe::ui_cell

namespace quillomare::exe::transfer_toast {

// The toast control acting on the cells' toast window (built through their factory) and
// starting its timers through the cells' timers. One per cells; UI thread only.
class ToastDriver final : public ui_logic::ToastWindow, public ui_logic::ToastTimers {
public:
    explicit ToastDriver(ui_cell::UiCells& cells) : cells_(cells) {}
    ui_logic::TransferToastControl& control() { return control_; }

    bool exists() const override;
    bool create() override;
    bool visible() const override;
    ui_logic::ToastFields fields() const override;
    void fill(const ui_logic::ToastFields& fields) override;
    void place_and_show() override;
    void hide() override;
    void release_if_hidden() override;
    void start(ui_logic::ToastTimer kind, std::chrono::milliseconds delay, std::uint64_t generation) override;

private:
    ui_cell::UiCells& cells_;
    ui_logic::TransferToastControl control_{*this, *this};
};

// A new hidden toast with its handlers connected, or none (logged as "transfer toast build
// failed: {error}").
std::unique_ptr<ui_cell::TransferWindowHost> create_transfer_toast(app::core::command::Sender commands,
                                                                   ui_engine::Engine& engine, ui_cell::UiCells& cells);

// In the primary display's bottom-right corner, unless the user moved it; then shown.
void place_transfer_toast(ui_cell::TransferWindowHost& toast);

}  // namespace quillomare::exe::transfer_toast

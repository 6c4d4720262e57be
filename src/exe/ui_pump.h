#pragma once
// The pump that carries the core's messages to the UI thread, one at a time, in the order
// the core sent them, and what each message does to the windows there.

#include "app/core/base/command.h"
#include "app/core/base/ui_message.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillomare::exe::ui_cell {
class UiCells;
}
namespace quillomare::exe::ui {
class MainWindowModel;
}

namespace quillomare::exe::ui_pump {

using UiMessage = app::core::lifecycle::UiMessage;

// Hands one message to the UI thread (posting it there; it is applied later, in order).
using PostToUi = std::function<void(UiMessage)>;

// Runs until the core has dropped its sender and every message was taken. Must run on a
// strand.
asio::awaitable<void> pump_ui_messages(app::core::lifecycle::UiReceiver messages, PostToUi post);

// What the tray shows of the core's messages; each is empty while there is no tray.
struct TrayHooks {
    std::function<void(const std::string&)> set_status;
    std::function<void(bool)> set_input_locked;
};

// What `apply_message` works with besides the message: the UI thread's cells (windows,
// bookkeeping, timers), the tray, a command sender for windows that stop things
// themselves, and the flag that the setup checklist already opened by itself in this run.
struct ApplyContext {
    ui_cell::UiCells& cells;
    TrayHooks tray;
    app::core::command::Sender commands;
    std::shared_ptr<std::atomic<bool>> setup_opened_once = std::make_shared<std::atomic<bool>>(false);
};

// Applies one message. UI thread only; every failure is handled here, never reported back.
void apply_message(UiMessage message, ApplyContext& context);

// Applies messages in their order, the rows of transfer messages that follow each other
// as one message: the window's cards then change once for all of them.
void apply_messages(std::vector<UiMessage> batch, ApplyContext& context);

// The device list from the cells' last rows, changed row by row.
void show_device_rows(ui::MainWindowModel& window, const ui_cell::UiCells& cells);

// The arrangement models from the last device rows and the stored arrangement.
void rebuild_device_model(ui::MainWindowModel& window, ui_cell::UiCells& cells);

// How long texts that clear themselves stay.
inline constexpr std::chrono::milliseconds hint_life{6000};
inline constexpr std::chrono::milliseconds extend_strip_life{20000};
inline constexpr std::chrono::milliseconds finished_transfer_life{4000};

// Transfer cards the window shows at most. Each card is a whole item in the column, and a
// browser can end uploads far faster than the 4 s a finished card stays: beyond this the
// oldest finished card goes first, else the oldest card (a running transfer's next report
// brings its card back).
inline constexpr int max_transfer_rows = 20;

}  // namespace quillomare::exe::ui_pump

#pragma once
// Starts the clipboard thread with the clipboard of this desktop: the X11 CLIPBOARD when
// there is a display, else a clipboard that holds nothing.

#include "app/clipboard_sync/watcher.h"
#include "core/config.h"

#include <memory>
#include <optional>

namespace quillomare::exe::clipboard_start {

std::optional<app::clipboard_sync::watcher::Thread> start(
    const quillomare::core::Config& config, std::shared_ptr<app::clipboard_sync::CopyClock> clock,
    app::core::queue::Receiver<app::core::ClipboardCommand> commands,
    app::core::queue::Sender<app::core::ClipboardChange> changes);

}  // namespace quillomare::exe::clipboard_start

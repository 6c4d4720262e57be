#include "exe/clipboard_start.h"

#include "app/transfer/drop_folder.h"
#include "core/log.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/notify.h"

#include <cstdlib>

namespace quillomare::exe::clipboard_start {
namespace {

quillomare::core::log::Logger log() { return quillomare::core::log::get("quillomare::clipboard_start"); }

std::unique_ptr<platform::clipboard::ClipboardBackend> backend() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        log()->info("no X11 display — clipboard sync and promised files do nothing here");
        return platform::clipboard::make_headless_backend();
    }
    auto x11 = platform::linux::make_x11_clipboard(display);
    if (x11) {
        log()->info("clipboard watcher started on the X11 clipboard display={}", display);
        return std::move(*x11);
    }
    log()->warn("the X11 clipboard is not available — clipboard sync does nothing here: {}", x11.error());
    return platform::clipboard::make_headless_backend();
}

}  // namespace

std::optional<app::clipboard_sync::watcher::Thread> start(
    const quillomare::core::Config& config, std::shared_ptr<app::clipboard_sync::CopyClock> clock,
    app::core::queue::Receiver<app::core::ClipboardCommand> commands,
    app::core::queue::Sender<app::core::ClipboardChange> changes) {
    auto notify = [](const std::string& title, const std::string& body) {
        platform::notify::show_notification(title, body);
    };
    auto thread = app::clipboard_sync::watcher::spawn(backend(), std::move(clock),
                                                      app::transfer::resolve_drop_folder(config.drop_folder),
                                                      std::move(notify), std::move(commands), std::move(changes));
    if (!thread) {
        log()->error("cannot spawn clipboard watcher: {}", thread.error());
        return std::nullopt;
    }
    return std::move(*thread);
}

}  // namespace quillomare::exe::clipboard_start

#include "platform/cursor.h"

#include "core/log.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>

namespace quillomare::platform {

namespace {

auto cursor_log() { return core::log::get("quillomare_platform::cursor"); }

// The connection that holds the hide; opened on the first hide and kept for the process.
class XfixesVeil {
public:
    void apply(bool hidden) {
        std::lock_guard lock(mutex_);
        if (!open()) return;
        const Window root = DefaultRootWindow(display_);
        if (hidden) XFixesHideCursor(display_, root);
        else XFixesShowCursor(display_, root);
        XFlush(display_);
    }

private:
    bool open() {
        if (display_ != nullptr) return true;
        if (tried_) return false;
        tried_ = true;
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) {
            cursor_log()->info("the cursor cannot be hidden: no X display");
            return false;
        }
        int event = 0, error = 0;
        if (!XFixesQueryExtension(display_, &event, &error)) {
            cursor_log()->info("the cursor cannot be hidden: the X server has no XFixes");
            XCloseDisplay(display_);
            display_ = nullptr;
            return false;
        }
        int major = 4, minor = 0;
        XFixesQueryVersion(display_, &major, &minor);
        return true;
    }

    std::mutex mutex_;
    Display* display_ = nullptr;
    bool tried_ = false;
};

}  // namespace

void set_cursor_hidden(bool hidden) {
    static XfixesVeil veil;
    static CursorFlag flag([](bool h) { veil.apply(h); });
    flag.set(hidden);
}

}  // namespace quillomare::platform

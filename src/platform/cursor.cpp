#include "platform/cursor.h"

#include "core/log.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <mutex>
#include <optional>

namespace quillomare::platform {

namespace {

auto cursor_log() { return core::log::get("quillomare_platform::cursor"); }

// The connection that holds the hide; opened on the first hide and kept for the process.
class XfixesVeil {
public:
    void apply(bool hidden) {
        std::lock_guard lock(mutex_);
        if (!open()) return;
        Display* d = conn_->get();
        if (hidden) XFixesHideCursor(d, conn_->root());
        else XFixesShowCursor(d, conn_->root());
        XFlush(d);
    }

private:
    bool open() {
        if (conn_) return true;
        if (tried_) return false;
        tried_ = true;
        auto opened = linux::Connection::open("");
        if (!opened) {
            cursor_log()->info("the cursor cannot be hidden: no X display");
            return false;
        }
        int event = 0, error = 0;
        if (!XFixesQueryExtension(opened->get(), &event, &error)) {
            cursor_log()->info("the cursor cannot be hidden: the X server has no XFixes");
            return false;
        }
        int major = 4, minor = 0;
        XFixesQueryVersion(opened->get(), &major, &minor);
        conn_.emplace(std::move(*opened));
        return true;
    }

    std::mutex mutex_;
    std::optional<linux::Connection> conn_;
    bool tried_ = false;
};

}  // namespace

void set_cursor_hidden(bool hidden) {
    static XfixesVeil& veil = *new XfixesVeil;  // kept to the end: the hide lasts with its connection
    static CursorFlag flag([](bool h) { veil.apply(h); });
    flag.set(hidden);
}

}  // namespace quillomare::platform

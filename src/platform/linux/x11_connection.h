#pragma once
// One Xlib connection, owned by one thread (or used behind a mutex). Internal to the X11
// backend: this header is included by its .cpp files only.

#include "platform/input.h"

#include <X11/Xlib.h>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillomare::platform::linux {

struct XErrorRecord {
    int error_code = 0;
    int request_code = 0;
    int minor_code = 0;
    unsigned long serial = 0;
};

class Connection {
public:
    // Opens `name` (the DISPLAY value when empty). Installs the process-wide error handler,
    // which records errors per thread instead of exiting, and a per-connection I/O exit
    // handler, so a lost server marks the connection lost instead of ending the process.
    static std::expected<Connection, input::PlatformError> open(const std::string& name);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    // The server went away; nothing but closing is left to do.
    bool lost() const { return lost_->load(std::memory_order_acquire); }
    int fd() const { return ConnectionNumber(display_); }
    // Looks at the socket without Xlib: a server that closed it marks the connection lost
    // before any Xlib call runs into the end (Xlib's path after an I/O error that does
    // not exit is best not walked). False once lost.
    bool check_alive() const;

private:
    Connection(Display* d, std::unique_ptr<std::atomic<bool>> lost) : display_(d), lost_(std::move(lost)) {}
    Display* display_ = nullptr;
    std::unique_ptr<std::atomic<bool>> lost_;
};

// Held while an extension is first used on a connection (XInput's version query, which
// Connection::open leaves alone) and by every opening and closing of a display: libXext's
// lists of displays per extension must not change on two threads at once.
std::unique_lock<std::mutex> extension_setup_lock();

// The first X error this thread got since the last call; cleared by the call.
std::optional<XErrorRecord> take_x_error();

// "BadAccess (attempt to access private resource denied)" for an error record.
std::string x_error_text(Display* d, const XErrorRecord& e);

}  // namespace quillomare::platform::linux

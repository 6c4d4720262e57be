#include "platform/linux/x11_connection.h"
#include "platform/linux/xlib_threads.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>

#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace quillomare::platform::linux {

namespace {

thread_local std::optional<XErrorRecord> t_error;

// Errors on our connections are recorded for the thread that made the request; errors
// on any other connection go to the handler that was installed before ours.
std::atomic<XErrorHandler> g_previous_error{nullptr};
bool is_ours(Display* d);

int record_error(Display* d, XErrorEvent* e) {
    if (!is_ours(d)) {
        XErrorHandler previous = g_previous_error.load();
        return previous ? previous(d, e) : 0;
    }
    if (!t_error) t_error = XErrorRecord{e->error_code, e->request_code, e->minor_code, e->serial};
    return 0;
}

void mark_lost(Display*, void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true, std::memory_order_release); }

// Xlib's default I/O error handler ends the process, and a toolkit may install one that
// does the same. Ours lets our own connections go quietly (their exit handler marks them
// lost) and hands every other connection to the handler that was there before.
std::mutex g_io_mutex;
std::set<Display*> g_ours;
XIOErrorHandler g_previous = nullptr;

int on_io_error(Display* d) {
    XIOErrorHandler previous;
    {
        std::lock_guard lock(g_io_mutex);
        if (g_ours.contains(d)) return 0;
        previous = g_previous;
    }
    return previous ? previous(d) : 0;
}

bool is_ours(Display* d) {
    std::lock_guard lock(g_io_mutex);
    return g_ours.contains(d);
}

// (Re)installs both handlers: a toolkit that started since may have replaced them.
void claim_io_errors(Display* d) {
    std::lock_guard lock(g_io_mutex);
    g_ours.insert(d);
    XIOErrorHandler prev = XSetIOErrorHandler(on_io_error);
    if (prev != on_io_error) g_previous = prev;
    XErrorHandler prev_error = XSetErrorHandler(record_error);
    if (prev_error != record_error) g_previous_error.store(prev_error);
}

void release_io_errors(Display* d) {
    std::lock_guard lock(g_io_mutex);
    g_ours.erase(d);
}

// libXext keeps one list per extension of the displays it has set that extension up on;
// a display added to a list on one thread while another closes its display (and so removes
// it from the lists) corrupts the heap: a short-lived probe connection closing during the
// start-up of the others crashed first starts. Every connection is opened with every
// extension the program uses set up, and closed, under this one lock, so the lists only
// change under it; the later lookups on a connection find their entry and change nothing.
std::mutex g_setup_mutex;

void set_up_extensions(Display* d) {
    int a = 0, b = 0, c = 0, e = 0;
    Bool pixmaps = False;
    (void)XRRQueryExtension(d, &a, &b);
    (void)XFixesQueryExtension(d, &a, &b);
    (void)XDamageQueryExtension(d, &a, &b);
    (void)XShmQueryVersion(d, &a, &b, &pixmaps);
    (void)XTestQueryExtension(d, &a, &b, &c, &e);
    // XInput is left to its users: its first version query also fixes the version the
    // server speaks to this client, so those set it up under extension_setup_lock().
}

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        // xcb writes to its socket with plain writev: a server (or an xkill) that closes the
        // socket between xcb's poll and its write must reach the I/O error handler as EPIPE,
        // not end the process with SIGPIPE. A handler set by the host program is left alone.
        struct sigaction current{};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    });
}

}  // namespace

void prepare_xlib_for_threads() { init_once(); }

std::unique_lock<std::mutex> extension_setup_lock() { return std::unique_lock(g_setup_mutex); }

std::expected<Connection, input::PlatformError> Connection::open(const std::string& name) {
    init_once();
    std::string shown = name;
    if (shown.empty()) {
        const char* env = std::getenv("DISPLAY");
        shown = env ? env : "";
    }
    Display* d = nullptr;
    {
        std::lock_guard lock(g_setup_mutex);
        d = XOpenDisplay(name.empty() ? nullptr : name.c_str());
        if (d) set_up_extensions(d);
    }
    if (!d)
        return std::unexpected(
            input::PlatformError{input::PlatformError::Kind::Api, fmt::format("cannot open X display '{}'", shown)});
    auto lost = std::make_unique<std::atomic<bool>>(false);
    XSetIOErrorExitHandler(d, mark_lost, lost.get());
    claim_io_errors(d);
    return Connection(d, std::move(lost));
}

Connection::Connection(Connection&& o) noexcept
    : display_(std::exchange(o.display_, nullptr)), lost_(std::move(o.lost_)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
    if (this != &o) {
        this->~Connection();
        display_ = std::exchange(o.display_, nullptr);
        lost_ = std::move(o.lost_);
    }
    return *this;
}

Connection::~Connection() {
    if (!display_) return;
    // A connection whose server died is left unclosed: closing writes to a dead socket
    // and runs the exit handler again, for nothing but a few hundred bytes.
    // A lost one stays registered: Xlib may still report on it while it is leaked.
    if (!lost()) {
        {
            std::lock_guard lock(g_setup_mutex);
            XCloseDisplay(display_);
        }
        release_io_errors(display_);
    }
    display_ = nullptr;
}

bool Connection::check_alive() const {
    if (!display_ || lost()) return false;
    char c;
    ssize_t n = recv(fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        lost_->store(true, std::memory_order_release);
        return false;
    }
    return true;
}

std::optional<XErrorRecord> take_x_error() { return std::exchange(t_error, std::nullopt); }

std::string x_error_text(Display* d, const XErrorRecord& e) {
    char buf[256] = {};
    XGetErrorText(d, e.error_code, buf, sizeof buf);
    return fmt::format("{} (request {}.{})", buf, e.request_code, e.minor_code);
}

}  // namespace quillomare::platform::linux

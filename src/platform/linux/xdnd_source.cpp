/*
 * Runs one X11 drag at a time as its source and reports how it ended. start() gives the drag its
 * own connection and thread; there DragThread raises the shield, waits for the press, runs the
 * drag and cleans up, and the end state lands in state_, where take_outcome() collects it. The
 * fetch runs on a further thread, so the event loop goes on serving the target meanwhile. Other
 * threads reach a running drag through its Session: the cancel flag, the wake pipe and the signal
 * start() waits on. mutex_ makes start() and cancel() take turns, and the previous drag thread is
 * joined before a new one starts.
 */
#include "platform/linux/xdnd_source.h"

#include "core/log.h"
#include "platform/linux/uri_list.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/xdnd.h"
#include "platform/thread_name.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <expected>
#include <condition_variable>
#include <filesystem>
#include <future>

#include <fmt/format.h>

namespace quillomare::platform::linux {

namespace {

using SourceClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto source_log() { return quillomare::core::log::get("quillomare_platform::linux::dragsource"); }

constexpr int shield_size = 160;
// Counted from when the shield is asked for, so a shield that took 150 ms to map leaves 850 ms for
// the press.
constexpr auto button_wait = 1s;
constexpr auto shield_map_wait = 200ms;
constexpr auto finish_wait = 130s;  // longer than a fetch may wait without progress

input::PlatformError source_api(std::string text) { return {input::PlatformError::Kind::Api, std::move(text)}; }

// Copies `from` to a new file `to` (never replacing one).
bool copy_to_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link, so a link is not
    // copied as the file it points at.
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) return false;
    // O_EXCL turns an existing target into an error, so the unlink at the end can only hit a file
    // that this call created.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const auto n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        // A short write counts as a failure too. The rest of the block is not retried, so a disk
        // that fills up gives `false` and no truncated copy.
        if (n < 0 || ::write(out, buf, static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so its result counts before the copy
    // is kept.
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(to.c_str());
    return ok;
}

std::string exposed_name(const std::string& name) {
    auto last = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    const auto b = last.find_first_not_of(" \t\r\n");
    const auto e = last.find_last_not_of(" \t\r\n");
    last = b == std::string::npos ? std::string() : last.substr(b, e - b + 1);
    return last.empty() ? "received-file" : last;
}

}  // namespace

// The result keeps the order of `items` but may be shorter, so a position in it does not identify
// an item.
std::vector<std::string> offered_paths(const std::vector<input::LandedItem>& items) {
    namespace fs = std::filesystem;
    std::vector<std::string> out;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const fs::path path = items[k].path;
        if (path.filename() == items[k].name) {
            out.push_back(path.string());
            continue;
        }
        std::error_code ec;
        // symlink_status judges the entry itself, not what a link points at. A directory can be
        // neither hard-linked nor copied by copy_to_new, so one staged under another name has to
        // be skipped.
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            source_log()->warn("cannot expose a dropped file by name: {}",
                        fmt::format("staged folder {} is not under its display name {}", path.string(), items[k].name));
            continue;
        }
        // The index keeps two items with the same display name apart: item 2, staged as /stage/a1
        // and named "report.pdf", is offered as /stage/named/2/report.pdf.
        const fs::path folder = (path.has_parent_path() ? path.parent_path() : fs::path(".")) / "named" / std::to_string(k);
        fs::create_directories(folder, ec);
        if (ec) {
            source_log()->warn("cannot expose a dropped file by name: {}", ec.message());
            continue;
        }
        const fs::path target = folder / exposed_name(items[k].name);
        // A name left by an earlier call for the same items is reused, since both the link and the
        // copy would fail on an existing target.
        if (!fs::exists(fs::symlink_status(target, ec))) {
            // The hard link costs no data transfer; the copy covers file systems that refuse
            // links.
            if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), 0) != 0 && !copy_to_new(path, target)) {
                source_log()->warn("cannot expose a dropped file by name: {}", std::string(std::strerror(errno)));
                continue;
            }
        }
        out.push_back(target.string());
    }
    return out;
}

// Shared by the XdndSource, the drag thread and the watchdog. The pipe closes with the last
// holder, so a late wake() from a watchdog cannot write to a descriptor number that has been
// reused meanwhile.
struct XdndSource::Session {
    std::atomic<bool> cancel{false};
    std::atomic<bool> over{false};  // its thread has stored the end state
    // The drag thread polls and drains [0]; wake() writes to [1]. Both ends are non-blocking, so a
    // full pipe does not stall the caller, and the bytes already in it wake the reader anyway.
    int wake_fd[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable cv;
    bool shield_ready = false;  // mapped, or the session already over

    ~Session() {
        for (int fd : wake_fd)
            if (fd >= 0) ::close(fd);
    }
    void wake() {
        if (wake_fd[1] >= 0) {
            const char c = 1;
            (void)!::write(wake_fd[1], &c, 1);
        }
    }
    // The flag changes under the mutex so that start() cannot miss the signal between testing it
    // and going to sleep. run() calls this again at its end, which releases start() when the
    // shield never came up.
    void ready() {
        {
            std::lock_guard lock(mutex);
            shield_ready = true;
        }
        cv.notify_all();
    }
};

namespace {

// One drag, on its own thread and connection.
class DragThread {
public:
    DragThread(Display* d, std::shared_ptr<XdndSource::Session> session, std::shared_ptr<input::DragFetch> fetch,
               std::atomic<std::uint8_t>& state, std::atomic<std::uint8_t>& effect)
        : d_(d), a_(d), root_(DefaultRootWindow(d)), session_(std::move(session)), fetch_(std::move(fetch)),
          state_(state), effect_(effect) {}

    // The order matters: grabs, selection and window are gone before the end state shows, and the
    // end state is stored before `over` tells the watchdog to stop looking.
    void run() {
        const auto end = run_session();
        cleanup();
        state_.store(end);
        session_->over.store(true);
        session_->ready();
        source_log()->info("native drag session ended state={}", static_cast<int>(end));
    }

private:
    // Goes through the phases up to the press and returns the end state for run() to store. It can
    // return from any phase without tidying up, because cleanup() copes with whatever was set up
    // by then.
    std::uint8_t run_session() {
        int x = 0, y = 0;
        pointer(x, y);
        XSetWindowAttributes attrs{};
        // Keeps the window manager from placing, decorating or delaying the shield.
        attrs.override_redirect = True;
        attrs.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask | KeyPressMask;
        // Centred on the pointer: with the pointer at 500,300 the window starts at 420,220 and
        // spans 160 pixels each way.
        shield_ = XCreateWindow(d_, root_, x - shield_size / 2, y - shield_size / 2, shield_size, shield_size, 0, 0,
                                InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        if (!shield_) {
            source_log()->warn("cannot raise the drag shield: {} — native drag never started", "XCreateWindow failed");
            return XdndSource::NeverEngaged;
        }
        XMapRaised(d_, shield_);
        XFlush(d_);
        last_x_ = x;
        last_y_ = y;
        const auto started = SourceClock::now();
        // The press is injected only once the shield is there, so it never lands on a window below.
        bool mapped = false;
        while (!mapped) {
            if (SourceClock::now() - started > shield_map_wait) {
                source_log()->warn("cannot raise the drag shield: {} — native drag never started", "not mapped in time");
                return XdndSource::NeverEngaged;
            }
            // The short limit lets the loop test its deadline even when the server sends nothing.
            wait_events(5ms);
            while (XPending(d_)) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (ev.type == MapNotify && ev.xmap.window == shield_) mapped = true;
            }
        }
        // From here start() may return to its caller, since a press can now reach the shield.
        session_->ready();

        // Waiting for the button.
        for (;;) {
            if (session_->cancel.load()) {
                source_log()->info("native drag cancelled before it started");
                return XdndSource::Ended;
            }
            if (SourceClock::now() - started >= button_wait) {
                source_log()->warn("the drag button never reached the shield — native drag never started");
                return XdndSource::NeverEngaged;
            }
            wait_events(10ms);
            while (XPending(d_)) {
                XEvent ev;
                XNextEvent(d_, &ev);
                if (ev.type == ButtonPress && ev.xbutton.window == shield_ && ev.xbutton.button == Button1)
                    return drag(ev.xbutton.time, ev.xbutton.x_root, ev.xbutton.y_root);
            }
            // The cursor may still move before the press arrives, and the press must land inside
            // the shield.
            follow_cursor();
        }
    }

    // Runs from the press to the end state. Until the drop, motion picks the target and a release
    // or Escape decides; after the drop, `dropped_at` is set, further motion, releases and Escape
    // are ignored, and the loop serves data requests until the target finishes, the time runs out
    // or a cancel comes.
    std::uint8_t drag(Time time, int x, int y) {
        source_log()->info("shield received the drag button — starting the drag");
        const int grab = XGrabPointer(d_, shield_, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                      GrabModeAsync, GrabModeAsync, None, None, time);
        if (grab != GrabSuccess) {
            source_log()->warn("cannot raise the drag shield: {} — native drag never started", "the pointer grab failed");
            return XdndSource::NeverEngaged;
        }
        grabbed_ = true;
        // The keyboard serves only to hear Escape, so a failed grab here does not stop the drag.
        keyboard_ = XGrabKeyboard(d_, shield_, False, GrabModeAsync, GrabModeAsync, time) == GrabSuccess;
        // Moved away rather than unmapped: X ends a grab when its window is no longer viewable,
        // and the shield must also live on as selection owner and as the source window named in
        // each message.
        XMoveWindow(d_, shield_, -32000, -32000);
        XSetSelectionOwner(d_, a_.selection, shield_, time);
        time_ = time;
        state_.store(XdndSource::Live);
        if (session_->cancel.load()) {
            source_log()->info("native drag cancelled before it started");
            return XdndSource::Ended;
        }
        move_to(x, y, time);
        std::optional<SourceClock::time_point> dropped_at;
        for (;;) {
            if (session_->cancel.load()) {
                // A target waiting for the data hears now that none comes.
                for (const auto& r : pending_) refuse(r);
                pending_.clear();
                leave();
                return XdndSource::Ended;
            }
            // The limit applies only after the drop; while the button is held the drag may last as
            // long as the user likes.
            if (dropped_at && SourceClock::now() - *dropped_at > finish_wait) return XdndSource::Refused;
            answer_when_fetched();
            wait_events(10ms);
            while (XPending(d_)) {
                XEvent ev;
                XNextEvent(d_, &ev);
                switch (ev.type) {
                    case MotionNotify:
                        if (!dropped_at) move_to(ev.xmotion.x_root, ev.xmotion.y_root, ev.xmotion.time);
                        break;
                    case ButtonRelease:
                        if (ev.xbutton.button != Button1 || dropped_at) break;
                        // The grabs go before the target hears of the drop, so they do not block
                        // the pointer and keyboard while it handles the files.
                        ungrab();
                        // `accepted_` comes from the latest status of this target, so a release
                        // before its first answer also counts as refused.
                        if (!target_ || !accepted_) {
                            // Released over nothing that takes files: they go to the drop folder.
                            leave();
                            return XdndSource::Refused;
                        }
                        // The target uses the release time when it asks for the selection.
                        xdnd::send_message(d_, target_->deliver_to, target_->window, a_.drop, static_cast<long>(shield_), 0,
                                           static_cast<long>(ev.xbutton.time), 0, 0);
                        XFlush(d_);
                        dropped_at = SourceClock::now();
                        break;
                    case KeyPress:
                        if (XLookupKeysym(&ev.xkey, 0) == XK_Escape && !dropped_at) {
                            leave();
                            return XdndSource::Ended;
                        }
                        break;
                    case ClientMessage:
                        if (ev.xclient.message_type == a_.status) on_status(ev.xclient);
                        if (ev.xclient.message_type == a_.finished && dropped_at) return on_finished(ev.xclient);
                        break;
                    case SelectionRequest: on_request(ev.xselectionrequest); break;
                    default: break;
                }
            }
        }
    }

    // Follows the pointer to the window below it. Changing windows sends leave to the old target
    // before enter to the new one; staying in the same window keeps `target_` and its accepted
    // state.
    void move_to(int x, int y, Time time) {
        x_ = x;
        y_ = y;
        auto t = xdnd::target_at(d_, a_, x, y, shield_);
        if (!t || !target_ || t->window != target_->window) {
            leave();
            if (t) {
                target_ = t;
                // Both sides speak the lower version, sent in the top byte: 5 becomes 0x05000000.
                // The low bit stays 0, which says that the types fit in this message and no type
                // list has to be read.
                const long v = std::min(t->version, xdnd::version);
                xdnd::send_message(d_, t->deliver_to, t->window, a_.enter, static_cast<long>(shield_), v << 24,
                                   static_cast<long>(a_.uri_list), static_cast<long>(a_.gnome_files), 0);
            }
        }
        if (!target_) return;
        // One position is in flight at a time. If the pointer passes 10, 20 and 30 while an answer
        // is due, x_ and y_ keep the newest and only 30 is sent afterwards, so a slow target is
        // not flooded.
        if (awaiting_status_) {
            position_pending_ = true;
            return;
        }
        send_position(time);
    }

    void send_position(Time time) {
        // The root point is packed into one value: 300,200 gives 300 * 65536 + 200 = 19661000. The
        // mask keeps the sign bits of a negative y from overwriting x.
        xdnd::send_message(d_, target_->deliver_to, target_->window, a_.position, static_cast<long>(shield_), 0,
                           (static_cast<long>(x_) << 16) | (y_ & 0xffff), static_cast<long>(time),
                           static_cast<long>(a_.action_copy));
        XFlush(d_);
        awaiting_status_ = true;
        position_pending_ = false;
    }

    // Also resets the per-target flags, so a new target starts as not accepting and with no answer
    // due. Without a target it sends nothing and just flushes.
    void leave() {
        if (target_)
            xdnd::send_message(d_, target_->deliver_to, target_->window, a_.leave, static_cast<long>(shield_), 0, 0, 0, 0);
        XFlush(d_);
        target_.reset();
        accepted_ = false;
        awaiting_status_ = false;
        position_pending_ = false;
    }

    void on_status(const XClientMessageEvent& m) {
        // A late answer from a window the pointer has left must not count for the current target.
        if (!target_ || static_cast<Window>(m.data.l[0]) != target_->window) return;
        // The target has to set the accept bit and also name an action; acceptance with action
        // None is taken as a refusal.
        accepted_ = (m.data.l[1] & 1) != 0 && static_cast<Atom>(m.data.l[4]) != None;
        awaiting_status_ = false;
        // CurrentTime, because the time of the motion that was held back is not kept.
        if (position_pending_) send_position(CurrentTime);
    }

    std::uint8_t on_finished(const XClientMessageEvent& m) {
        // Version 5 tells whether the target took the data and with what action; an earlier
        // target only says it is done.
        const bool took = target_ && target_->version >= 5 ? (m.data.l[1] & 1) != 0 : true;
        // A target of version 4 names no action, so it counts as a copy and effect 1 is reported.
        const Atom action = target_ && target_->version >= 5 ? static_cast<Atom>(m.data.l[2]) : a_.action_copy;
        std::uint8_t effect = 0;
        if (action == a_.action_copy) effect = 1;
        if (action == a_.action_move) effect = 2;
        if (action == a_.action_link) effect = 4;
        // Stored before run() publishes the end state, so whoever sees Dropped can already read
        // the effect.
        effect_.store(effect);
        target_.reset();
        // A target that gave up before our answer got nothing, whatever it says.
        if (replied_ && took && action != None) return XdndSource::Dropped;
        if (!replied_) source_log()->info("drop target finished before it had the files");
        return XdndSource::Refused;
    }

    void on_request(const XSelectionRequestEvent& r) {
        if (r.selection != a_.selection) return refuse(r);
        // Listing the formats needs no files, so this is answered at once and does not start the
        // fetch.
        if (r.target == a_.targets) {
            Atom list[] = {a_.targets, a_.uri_list, a_.gnome_files};
            // A requestor that leaves the property as None follows an older convention, in which
            // the target atom doubles as the property name.
            XChangeProperty(d_, r.requestor, r.property == None ? r.target : r.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 3);
            return notify(r, r.property == None ? r.target : r.property);
        }
        if (r.target != a_.uri_list && r.target != a_.gnome_files) return refuse(r);
        // Queued first, so the request is among those answered below if the files are already
        // there.
        pending_.push_back(r);
        // The first request for file data starts the fetch, even when it comes before the drop.
        // Later ones find the future or the data and wait for the same result.
        if (!fetched_.valid() && !data_)
            fetched_ = std::async(std::launch::async, [fetch = fetch_] { return fetch->fetch(); });
        answer_when_fetched();
    }

    // Answers every waiting request once the fetch has the files; the event loop runs meanwhile.
    void answer_when_fetched() {
        // A zero wait only looks, so the event loop is not held up. get() empties the future,
        // which is how cleanup() knows that no fetch is outstanding.
        if (!data_ && fetched_.valid() && fetched_.wait_for(0s) == std::future_status::ready) {
            auto got = fetched_.get();
            if (!got) {
                source_log()->warn("native drop fetch failed: {}", got.error());
                // An empty list still counts as a result: it marks the fetch as over, and together
                // with the flag it makes this and each later request be refused without a second
                // try.
                data_ = std::vector<std::string>{};
                fetch_failed_ = true;
            } else {
                data_ = offered_paths(*got);
            }
        }
        if (!data_) return;
        for (const auto& r : pending_) {
            if (fetch_failed_) {
                refuse(r);
                continue;
            }
            std::string text = encode_uri_list(*data_);
            if (r.target == a_.gnome_files) {
                std::string lines = "copy";
                for (std::size_t at = 0; at < text.size();) {
                    auto end = text.find("\r\n", at);
                    lines += "\n" + text.substr(at, end - at);
                    at = end + 2;
                }
                text = lines;
            }
            const Atom prop = r.property == None ? r.target : r.property;
            XChangeProperty(d_, r.requestor, prop, r.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            notify(r, prop);
            replied_ = true;
        }
        pending_.clear();
    }

    // A notification with property None is how a selection owner says that there is no data.
    void refuse(const XSelectionRequestEvent& r) { notify(r, None); }
    void notify(const XSelectionRequestEvent& r, Atom property) {
        // Selection, target and time are copied from the request so that the requestor can match
        // the answer to its question.
        XEvent ev{};
        ev.xselection.type = SelectionNotify;
        ev.xselection.display = d_;
        ev.xselection.requestor = r.requestor;
        ev.xselection.selection = r.selection;
        ev.xselection.target = r.target;
        ev.xselection.property = property;
        ev.xselection.time = r.time;
        XSendEvent(d_, r.requestor, False, NoEventMask, &ev);
        XFlush(d_);
    }

    void pointer(int& x, int& y) {
        Window rr, child;
        int wx, wy;
        unsigned mask;
        XQueryPointer(d_, root_, &rr, &child, &x, &y, &wx, &wy, &mask);
    }

    void follow_cursor() {
        int x = 0, y = 0;
        pointer(x, y);
        if (x == last_x_ && y == last_y_) return;
        last_x_ = x;
        last_y_ = y;
        XMoveWindow(d_, shield_, x - shield_size / 2, y - shield_size / 2);
        XRaiseWindow(d_, shield_);
        XFlush(d_);
    }

    void wait_events(std::chrono::milliseconds limit) {
        // Xlib may already have read events into its own queue, where poll() on the socket would
        // not see them.
        if (XPending(d_)) return;
        pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {session_->wake_fd[0], POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(limit.count())) > 0 && (fds[1].revents & POLLIN)) {
            char buf[16];
            // Emptied completely, so that several wakes cost one pass of the loop; the
            // non-blocking read ends it.
            while (::read(session_->wake_fd[0], buf, sizeof buf) > 0) {
            }
        }
    }

    // Called at the release and again from cleanup(); clearing the flags makes the second call
    // release nothing.
    void ungrab() {
        if (grabbed_) XUngrabPointer(d_, CurrentTime);
        if (keyboard_) XUngrabKeyboard(d_, CurrentTime);
        grabbed_ = keyboard_ = false;
        XFlush(d_);
    }

    void cleanup() {
        ungrab();
        if (shield_) {
            // Another client may have taken the selection since, and its ownership must not be
            // cleared.
            if (XGetSelectionOwner(d_, a_.selection) == shield_) XSetSelectionOwner(d_, a_.selection, None, CurrentTime);
            XDestroyWindow(d_, shield_);
        }
        XSync(d_, False);
        // Nobody reads the files now; a fetch still waiting returns, so that the thread (and
        // the program's stop, which joins it) does not wait for the transfer.
        if (fetched_.valid()) {
            // abandon() has to come before the wait, or the thread would sit here until the
            // transfer ends by itself.
            fetch_->abandon();
            fetched_.wait();
        }
    }

    Display* d_;
    xdnd::Atoms a_;
    Window root_;
    std::shared_ptr<XdndSource::Session> session_;
    std::shared_ptr<input::DragFetch> fetch_;
    // References into the XdndSource; they stay valid because its destructor joins this thread
    // first.
    std::atomic<std::uint8_t>& state_;
    std::atomic<std::uint8_t>& effect_;
    Window shield_ = None;
    int last_x_ = 0, last_y_ = 0, x_ = 0, y_ = 0;
    Time time_ = CurrentTime;
    bool grabbed_ = false, keyboard_ = false;
    // Empty while the pointer is over nothing that takes drags; it stays set after the drop so
    // that on_finished() can read its version.
    std::optional<xdnd::Target> target_;
    bool accepted_ = false, awaiting_status_ = false, position_pending_ = false;
    std::vector<XSelectionRequestEvent> pending_;
    std::future<std::expected<std::vector<input::LandedItem>, std::string>> fetched_;
    // Empty until the fetch has ended, whether well or not.
    std::optional<std::vector<std::string>> data_;
    bool fetch_failed_ = false;
    bool replied_ = false;
};

}  // namespace

void watch_cancel(const std::function<bool()>& still_running, const std::function<void()>& wake,
                  const std::function<bool(std::chrono::milliseconds)>& pause) {
    // With the 1 s pause the wakes come about 1, 2 and 3 s after the cancel; a drag that ends in
    // between stops the watching without a message.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (!pause(cancel_watch_pause) || !still_running()) return;
        source_log()->warn("native drag loop still running after cancel — re-waking it attempt={}", attempt);
        wake();
    }
    if (still_running())
        source_log()->error("native drag loop refuses to end — local drag-and-drop may be stuck until restart");
}

XdndSource::XdndSource(std::string display) : display_(std::move(display)) {}

XdndSource::~XdndSource() {
    cancel();
    join();  // the watchdog goes on watching while the drag thread ends
    stop_watchdog();
}

void XdndSource::stop_watchdog() {
    {
        std::lock_guard lock(watch_mutex_);
        watch_stop_ = true;
    }
    watch_cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    std::lock_guard lock(watch_mutex_);
    // Reset only after the join, so the old watchdog is sure to have seen it and the next one does
    // not stop at once.
    watch_stop_ = false;
}

void XdndSource::start_watchdog() {
    // Repeated cancels of the same drag share one watchdog.
    if (watching_.load()) return;
    if (watchdog_.joinable()) watchdog_.join();
    // Set before the thread exists, because that thread clears it at its end and a later store
    // here could undo that.
    watching_.store(true);
    try {
        // It watches this session only: a later one may be live by the time it looks.
        watchdog_ = std::thread([this, session = session_] {
            watch_cancel(
                [&session] { return !session->over.load(); }, [&session] { session->wake(); },
                [this](std::chrono::milliseconds d) {
                    std::unique_lock lock(watch_mutex_);
                    // wait_for gives false when the pause ran its full length, so the negation
                    // means "go on watching"; stop_watchdog() cuts the pause short.
                    return !watch_cv_.wait_for(lock, d, [this] { return watch_stop_; });
                });
            watching_.store(false);
        });
    } catch (const std::system_error&) {
        watching_.store(false);
    }
}

void XdndSource::join() {
    if (thread_.joinable()) thread_.join();
}

input::Result XdndSource::start(std::vector<input::NativeDragItem> items, std::shared_ptr<input::DragFetch> fetch) {
    std::lock_guard lock(mutex_);
    const auto now = state_.load();
    // In the other states the old thread has finished its X work, so join() returns soon. An
    // outcome nobody has taken is overwritten by Starting.
    if (now == Starting || now == Live) return std::unexpected(source_api("a native drag session is already live"));
    join();
    stop_watchdog();  // the last session is over
    auto conn = Connection::open(display_);
    if (!conn) return std::unexpected(conn.error());
    auto session = std::make_shared<Session>();
    if (::pipe2(session->wake_fd, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(source_api(fmt::format("cannot spawn the drag-source thread: {}", std::strerror(errno))));
    // Set after the connection and the pipe exist, so their failure leaves the earlier state as it
    // was, and before the thread runs, so it cannot overwrite what the thread stores.
    state_.store(Starting);
    effect_.store(0);
    session_ = session;
    try {
        thread_ = std::thread([conn = std::make_shared<Connection>(std::move(*conn)), session, fetch = std::move(fetch),
                               count = items.size(), this]() mutable {
            platform::thread_name::set("quillomare-dragsource");
            source_log()->debug("drag source thread started items={}", count);
            DragThread(conn->get(), session, std::move(fetch), state_, effect_).run();
        });
    } catch (const std::system_error& e) {
        state_.store(Idle);
        return std::unexpected(source_api(fmt::format("cannot spawn the drag-source thread: {}", e.what())));
    }
    std::unique_lock wait(session->mutex);
    // Gives up after 1 s and reports success either way; a shield that failed shows later as
    // NeverEngaged. mutex_ is held meanwhile, so a cancel() waits until this returns.
    session->cv.wait_for(wait, 1s, [&] { return session->shield_ready; });
    return {};
}

void XdndSource::cancel() {
    std::lock_guard lock(mutex_);
    const auto now = state_.load();
    if ((now == Starting || now == Live) && session_) {
        // The flag goes first, so the loop finds it set when the wake reaches it.
        session_->cancel.store(true);
        session_->wake();
        start_watchdog();
    }
}

// Hands out each end state once by swapping it for Idle, and gives nothing while a drag is idle,
// starting or live.
std::optional<input::NativeDragOutcome> XdndSource::take_outcome() {
    for (;;) {
        auto now = state_.load();
        std::optional<input::NativeDragOutcome> out;
        switch (now) {
            case Dropped: out = input::NativeDragOutcome::Delivered; break;
            case Ended: out = input::NativeDragOutcome::Cancelled; break;
            case NeverEngaged: out = input::NativeDragOutcome::NeverEngaged; break;
            case Refused: out = input::NativeDragOutcome::Refused; break;
            default: return std::nullopt;
        }
        // Fails when the state changed since the load, for example because a new drag started; the
        // loop then judges the new state instead of wiping it.
        if (state_.compare_exchange_strong(now, Idle)) return out;
    }
}

}  // namespace quillomare::platform::linux

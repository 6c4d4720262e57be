/*
 * Learns which files a drag carries when it reaches a screen edge, without taking the drop. One
 * thread with its own X connection keeps InputOnly windows along the chosen open edges and maps
 * them only while the left button is held and the pointer has moved far enough. A drag that enters
 * one is asked for its file list, which is published as a Harvest for take_harvest() to collect.
 * set_live_edges() hands over a mask through an atomic and a wake pipe, and the thread's tick()
 * compares it with the windows it has and rebuilds them on a difference.
 */
#include "platform/linux/xdnd_strips.h"

#include "core/layout.h"
#include "core/log.h"
#include "platform/linux/uri_list.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/xdnd.h"
#include "platform/thread_name.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <future>
#include <cmath>
#include <map>

namespace quillomare::platform::linux {

namespace {

auto strip_log() { return quillomare::core::log::get("quillomare_platform::linux::dragtarget"); }
auto display_watch_log() { return quillomare::core::log::get("quillomare_platform::linux::screen"); }

// While armed and the left button is down, the pointer is looked at on this tick to see a
// drag begin; otherwise the thread sleeps until a button, a display change or a new mask.
constexpr auto strip_tick = std::chrono::milliseconds(30);
// Without button events (no XInput 2) or display-change events (no RandR) the thread looks
// on a tick instead.
constexpr auto blind_display_tick = std::chrono::seconds(2);
constexpr std::size_t max_harvest_paths = 4096;
// Four MiB; XGetWindowProperty counts in units of four bytes, hence the division where it is used.
constexpr long max_harvest_bytes = 4 << 20;

}  // namespace

// A repeated edge sets the same bit again. No edges give 0, which the thread takes as disarmed.
std::uint8_t edge_mask(const std::vector<core::Edge>& edges) {
    std::uint8_t m = 0;
    for (auto e : edges) m |= edge_bit(e);
    return m;
}

// Converting an out-of-range double to an integer is undefined in C++, so the limits are tested
// first: 3e9 gives 2147483647 and NaN gives 0. Values within range lose their fraction.
std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// At most 24 pixels, less when a screen is smaller: a screen 10 high gives 10. The clamp keeps at
// least 1, since X refuses a window with no width or height.
std::int32_t strip_thickness(const std::vector<input::ScreenRect>& screens) {
    if (screens.empty()) return 24;
    double smallest = 24;
    for (const auto& s : screens) smallest = std::min({smallest, s.width, s.height});
    return std::clamp(saturate_i32(std::floor(smallest)), 1, 24);
}

std::vector<StripRect> strip_rects(const std::vector<input::ScreenRect>& screens, std::uint8_t mask) {
    std::vector<StripRect> out;
    if (!mask) return out;
    const auto x = strip_thickness(screens);
    std::vector<core::Place> places;
    for (const auto& s : screens) places.push_back({s.x, s.y, s.width, s.height});
    for (const auto& span : core::layout::open_edge_spans(places)) {
        if (!(mask & edge_bit(span.side))) continue;
        // Rounded, so a sliver of 0.4 between two screens becomes 0 and gets no strip.
        const auto length = saturate_i32(std::round(span.to - span.from));
        if (length < 1) continue;
        const auto c = saturate_i32(std::round(span.across));
        const auto s = saturate_i32(std::round(span.from));
        switch (span.side) {
            case core::Edge::Left: out.push_back({c, s, x, length}); break;
            // Right and bottom strips are moved back by their thickness to lie inside the screen:
            // on a 1920x1080 screen with its right side open, the strip starts at x 1896 and is 24
            // wide and 1080 high. The subtraction is done in double so that an extreme coordinate
            // cannot overflow.
            case core::Edge::Right: out.push_back({saturate_i32(static_cast<double>(c) - x), s, x, length}); break;
            case core::Edge::Top: out.push_back({s, c, length, x}); break;
            case core::Edge::Bottom: out.push_back({s, saturate_i32(static_cast<double>(c) - x), length, x}); break;
        }
    }
    return out;
}

bool HotState::on_tick(bool button_down, input::Point cursor, bool harvested) {
    if (!button_down) {
        was_down_ = false;
        return false;
    }
    // The start point is where the pointer was at the first tick that saw the button down, and it
    // stays fixed until a tick sees the button up.
    if (!was_down_) pressed_at_ = cursor;
    was_down_ = true;
    const double dx = cursor.x - pressed_at_.x, dy = cursor.y - pressed_at_.y;
    // Compares squares to avoid the root: a move of 3 and 4 gives 25, against the threshold
    // squared. Once the files are known this turns false, which takes the strips off the screen
    // again for the rest of the press.
    return dx * dx + dy * dy >= double(drag_threshold) * drag_threshold && !harvested;
}

namespace {

// Lives on the drag-target thread and refers to the atomics and the owner of the EdgeStrips, which
// joins the thread before they go away.
class StripThread {
public:
    StripThread(const Connection& conn, EdgeStrips& owner, std::atomic<std::uint8_t>& mask, std::atomic<bool>& harvested,
                std::atomic<std::uint64_t>& generation, EdgeStrips::ScreenRects screens, EdgeStrips::DisplayChanged changed,
                std::atomic<bool>& stop, int wake_fd)
        : conn_(conn), d_(conn.get()), a_(d_), root_(DefaultRootWindow(d_)), owner_(owner), mask_(mask), harvested_(harvested),
          generation_(generation), screens_(std::move(screens)), changed_(std::move(changed)), stop_(stop),
          wake_fd_(wake_fd) {
        // The last byte is held back and stays zero, because gethostname need not terminate a name
        // that it cuts. The name is passed on when URIs are parsed.
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) == 0) host_ = name;
    }

    // The selections the thread lives on; done before the owner goes on, so that its X
    // requests never meet a connection that died later.
    void setup() {
        int error_base = 0;
        if (XRRQueryExtension(d_, &rr_event_, &error_base)) {
            XRRSelectInput(d_, root_, RRScreenChangeNotifyMask);
            rr_ = true;
        } else {
            display_watch_log()->warn("display-change watch unavailable: {} — monitor changes seen within 2 s",
                               "no RandR extension");
        }
        select_buttons();
        strip_log()->info("drag-target thread ready (OLE edge strips, ADR-018) threshold={}", drag_threshold);
    }

    // Ticks when something asks for it or when the period is over, then sleeps and drains the X
    // queue. Events only request a tick, so a burst of them costs one.
    void run() {
        auto next = std::chrono::steady_clock::now();
        bool look = true;
        while (!stop_.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (look || now >= next) {
                tick();
                look = false;
                // Set from the state tick() has just read, so a press seen there shortens the next
                // sleep at once.
                next = now + tick_period();
            }
            look = wait(next - now);
            // A server that went away (or killed this client) leaves nothing to do: the
            // dead socket would only wake the loop again at once.
            if (!conn_.check_alive()) {
                strip_log()->warn("drag-target thread ends: the X server connection is lost");
                return;
            }
            while (XPending(d_)) {
                XEvent ev;
                XNextEvent(d_, &ev);
                look |= on_event(ev);
            }
        }
        // Not reached after a lost connection, where the server has already dropped the windows.
        destroy();
        XSync(d_, False);
    }

private:
    // Raw button events wake the thread when a button goes down or up anywhere, also under
    // another program's grab (a drag source holds one).
    void select_buttons() {
        int event, error, major = 2, minor = 0;
        // On any failure here buttons_seen_ stays false, and tick_period() falls back to polling
        // the pointer.
        if (!XQueryExtension(d_, "XInputExtension", &xi_opcode_, &event, &error)) return;
        {
            auto lock = extension_setup_lock();
            if (XIQueryVersion(d_, &major, &minor) != Success) return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
        buttons_seen_ = XISelectEvents(d_, root_, &mask, 1) == Success;
    }

    // How long the thread may sleep with nothing happening (max: until something does).
    std::chrono::steady_clock::duration tick_period() const {
        if (!buttons_seen_ || (armed_ && button_down_)) return strip_tick;
        if (!rr_) return blind_display_tick;
        // Halved so that adding it to the current time in run() cannot overflow; wait() turns
        // anything this long into a sleep without a limit.
        return std::chrono::steady_clock::duration::max() / 2;
    }

    // Brings the windows in line with the mask and the screens, then maps or unmaps them by the
    // state of the button. The order matters: strips rebuilt during a drag are mapped in the same
    // pass.
    void tick() {
        const auto mask = mask_.load();
        std::vector<StripRect> want;
        bool armed = mask != 0;
        if (armed) {
            auto screens = screens_ ? screens_() : std::nullopt;
            if (!screens)
                want = rects_;  // keep what there is
            else
                want = strip_rects(*screens, mask);
        }
        // The mask is compared as well as the rectangles, because on_event() uses it to force a
        // rebuild.
        if (armed != armed_ || want != rects_ || mask != built_mask_) {
            destroy();
            armed_ = armed;
            rects_ = want;
            built_mask_ = mask;
            // New windows start unmapped, so the flag has to agree before the comparison further
            // down.
            hot_ = false;
            if (armed) {
                for (const auto& r : want) create(r);
                strip_log()->info("drag strips armed (click-through) mask={} strips={}", mask, strips_.size());
            }
        }
        Window rr, child;
        int x = 0, y = 0, wx, wy;
        unsigned buttons = 0;
        XQueryPointer(d_, root_, &rr, &child, &x, &y, &wx, &wy, &buttons);
        const bool down = (buttons & Button1Mask) != 0;
        button_down_ = down;
        // The release ends the press that the harvest belonged to, so the next drag can make the
        // strips hot again.
        if (!down) harvested_.store(false);
        const bool hot = hot_state_.on_tick(down, {double(x), double(y)}, harvested_.load());
        // Acts on a change only, so a held drag does not raise the strips again at each tick.
        if (armed_ && hot != hot_) {
            hot_ = hot;
            for (auto w : strips_) {
                if (hot)
                    XMapRaised(d_, w);
                else
                    XUnmapWindow(d_, w);
            }
            XFlush(d_);
            if (hot) strip_log()->info("drag harvest strips hot (item lifted) mask={} strips={}", built_mask_, strips_.size());
        }
    }

    // Leaves the window unmapped; until tick() maps it, it takes no pointer input and is not found
    // by a drag.
    void create(const StripRect& r) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        const Window w = XCreateWindow(d_, root_, r.x, r.y, static_cast<unsigned>(std::max(1, r.width)),
                                       static_cast<unsigned>(std::max(1, r.height)), 0, 0, InputOnly, CopyFromParent,
                                       CWOverrideRedirect, &attrs);
        if (!w) {
            strip_log()->warn("cannot create drag strip: {}", "XCreateWindow failed");
            return;
        }
        // Xlib takes data of format 32 as an array of long, even where long has 64 bits, so a
        // 32-bit variable would be read past its end.
        const unsigned long version = xdnd::version;
        XChangeProperty(d_, w, a_.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
        XStoreName(d_, w, "QuillomareDragStrip");
        strips_.push_back(w);
    }

    void destroy() {
        for (auto w : strips_) XDestroyWindow(d_, w);
        strips_.clear();
        // The lists are kept by window, and the server may hand out a destroyed window's number
        // again.
        remembered_.clear();
        XFlush(d_);
    }

    bool ours(Window w) const { return std::find(strips_.begin(), strips_.end(), w) != strips_.end(); }

    // True when the strips and the pointer are to be looked at again.
    bool on_event(XEvent& ev) {
        if (rr_ && ev.type == rr_event_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&ev);
            const auto g = generation_.fetch_add(1) + 1;
            display_watch_log()->info("display configuration changed — monitor list re-read generation={}", g);
            if (changed_) changed_();
            rects_.clear();  // re-read at the next tick
            // A value tick() is meant to find different from the current mask, so the strips are
            // rebuilt even if the new screens give the same rectangles.
            built_mask_ = 0xff;
            return true;
        }
        // The event data has to be fetched and freed by the client; evtype is in the event itself
        // and stays readable afterwards.
        if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_) {
            // Only that a button went down or up matters: the tick reads the state.
            if (XGetEventData(d_, &ev.xcookie)) XFreeEventData(d_, &ev.xcookie);
            return ev.xcookie.evtype == XI_RawButtonPress || ev.xcookie.evtype == XI_RawButtonRelease;
        }
        if (ev.type == SelectionNotify) {
            on_selection(ev.xselection);
            return false;
        }
        // XDND messages count only for the strips that exist now; one addressed to a window
        // destroyed since is dropped.
        if (ev.type != ClientMessage || !ours(ev.xclient.window)) return false;
        const auto& m = ev.xclient;
        const Window source = static_cast<Window>(m.data.l[0]);
        if (m.message_type == a_.enter) {
            source_ = source;
            remembered_.erase(m.window);  // the new drag's list replaces it once read
            if (offers_uri_list(m))
                XConvertSelection(d_, a_.selection, a_.uri_list, a_.property, m.window, CurrentTime);
            else
                strip_log()->info("drag-over reached an edge strip files=0");
            XFlush(d_);
        } else if (m.message_type == a_.position) {
            // The harvest stays fresh while the drag lingers over the strip.
            if (auto it = remembered_.find(m.window); it != remembered_.end() && !it->second.empty())
                owner_.publish(Harvest{std::chrono::steady_clock::now(), it->second});
            // Never accepted: the drag goes on to the windows under the strips.
            xdnd::send_message(d_, source, source, a_.status, static_cast<long>(m.window), 0, 0, 0, None);
            XFlush(d_);
        } else if (m.message_type == a_.leave) {
            source_ = None;
            remembered_.erase(m.window);
        } else if (m.message_type == a_.drop) {
            // A source that drops here anyway waits for an answer, so it is told at once that
            // nothing was taken: flag 0 and action None.
            xdnd::send_message(d_, source, source, a_.finished, static_cast<long>(m.window), 0, None, 0, 0);
            XFlush(d_);
            source_ = None;
        }
        return false;
    }

    bool offers_uri_list(const XClientMessageEvent& m) {
        // With the low bit clear, the message itself carries up to three types. Otherwise they are
        // in a property on the source window, of which the first 256 are read.
        if (!(m.data.l[1] & 1)) {
            for (int i = 2; i < 5; ++i)
                if (static_cast<Atom>(m.data.l[i]) == a_.uri_list) return true;
            return false;
        }
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(d_, static_cast<Window>(m.data.l[0]), a_.type_list, 0, 256, False, XA_ATOM, &type, &format,
                               &n, &after, &data) == Success &&
            data && format == 32) {
            // Format 32 comes back as an array of unsigned long, whatever its size on this
            // machine.
            auto* atoms = reinterpret_cast<unsigned long*>(data);
            for (unsigned long i = 0; i < n; ++i) found |= atoms[i] == a_.uri_list;
        }
        if (data) XFree(data);
        return found;
    }

    void on_selection(const XSelectionEvent& s) {
        // The strip may have been destroyed while the source was preparing its answer.
        if (!ours(s.requestor) || s.selection != a_.selection) return;
        std::vector<std::string> paths;
        // None means that the source refused; the path list then stays empty and is treated like a
        // drag without files.
        if (s.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            // `True` deletes the property once it has been read to its end, so no old list is left
            // on the strip.
            if (XGetWindowProperty(d_, s.requestor, s.property, 0, max_harvest_bytes / 4, True, AnyPropertyType, &type,
                                   &format, &n, &after, &data) == Success &&
                data && format == 8)
                paths = parse_uri_list({reinterpret_cast<const char*>(data), n}, host_, max_harvest_paths);
            if (data) XFree(data);
        }
        strip_log()->info("drag-over reached an edge strip files={}", paths.size());
        // An empty list is remembered too; the position handler tests for it and publishes
        // nothing.
        remembered_[s.requestor] = paths;
        if (paths.empty()) return;
        owner_.publish(Harvest{std::chrono::steady_clock::now(), std::move(paths)});
        // Set after the list is published, so whoever sees the flag finds a harvest. The next tick
        // then unmaps the strips.
        harvested_.store(true);
    }

    // True when woken by the owner (a new live-edge mask, or the stop).
    bool wait(std::chrono::steady_clock::duration limit) {
        // Events already in Xlib's queue would not wake poll(), so they are handled first.
        if (XPending(d_)) return false;
        using namespace std::chrono;
        // An hour or more means no limit. Shorter waits are rounded up: 0.4 ms becomes 1, where 0
        // would make the loop spin until the time is reached.
        const auto ms = limit >= duration_cast<steady_clock::duration>(hours(1))
                            ? -1
                            : static_cast<int>(std::max<long>(0, ceil<milliseconds>(limit).count()));
        pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(fds, 2, ms) > 0 && (fds[1].revents & POLLIN)) {
            char buf[16];
            // Drains each pending wake; the pipe is non-blocking, so the read ends when it is
            // empty.
            while (::read(wake_fd_, buf, sizeof buf) > 0) {
            }
            return true;
        }
        return false;
    }

    const Connection& conn_;
    Display* d_;
    xdnd::Atoms a_;
    Window root_;
    EdgeStrips& owner_;
    std::atomic<std::uint8_t>& mask_;
    std::atomic<bool>& harvested_;
    std::atomic<std::uint64_t>& generation_;
    EdgeStrips::ScreenRects screens_;
    EdgeStrips::DisplayChanged changed_;
    std::atomic<bool>& stop_;
    int wake_fd_;
    std::string host_;
    bool rr_ = false;
    int rr_event_ = 0;
    int xi_opcode_ = -1;
    bool buttons_seen_ = false, button_down_ = false;
    bool armed_ = false, hot_ = false;
    // The mask the present strips were built for, or 0xff after a display change.
    std::uint8_t built_mask_ = 0;
    std::vector<StripRect> rects_;
    std::vector<Window> strips_;
    HotState hot_state_;
    Window source_ = None;
    std::map<Window, std::vector<std::string>> remembered_;  // per strip, the list its drag carries
};

}  // namespace

// Each failure is logged and leaves an object without a thread, on which the other methods still
// work but find nothing. On success it returns after setup(), or after 5 s if the server is slow.
EdgeStrips::EdgeStrips(std::string display, ScreenRects screens, DisplayChanged changed) {
    auto conn = Connection::open(display);
    if (!conn) {
        strip_log()->warn("cannot open the X display: {} — drag source disabled", conn.error().to_string());
        return;
    }
    if (::pipe2(wake_fd_, O_CLOEXEC | O_NONBLOCK) != 0) {
        strip_log()->warn("cannot spawn drag-target thread: {} — drag source disabled", std::strerror(errno));
        return;
    }
    // Set before the thread starts, since the thread clears it when it ends and could do so before
    // a later store.
    running_.store(true);
    // Shared, because the thread may still have to fulfil it after the constructor has stopped
    // waiting.
    auto ready = std::make_shared<std::promise<void>>();
    auto set_up = ready->get_future();
    try {
        thread_ = std::thread([this, ready, conn = std::make_shared<Connection>(std::move(*conn)),
                               screens = std::move(screens), changed = std::move(changed)]() mutable {
            platform::thread_name::set("quillomare-dragtarget");
            StripThread strips(*conn, *this, mask_, harvested_, generation_, std::move(screens), std::move(changed),
                               stop_, wake_fd_[0]);
            strips.setup();
            ready->set_value();
            strips.run();
            running_.store(false);
        });
    } catch (const std::system_error& e) {
        running_.store(false);
        strip_log()->warn("cannot spawn drag-target thread: {} — drag source disabled", e.what());
        return;
    }
    // A few round trips; a server that hangs is not waited for beyond this.
    if (set_up.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        strip_log()->warn("drag-target thread still setting up after 5 s");
}

EdgeStrips::~EdgeStrips() {
    // The flag is set before the wake, so the thread finds it when poll() returns. A sleep without
    // a limit would otherwise keep the join waiting.
    stop_.store(true);
    if (wake_fd_[1] >= 0) {
        const char c = 1;
        (void)!::write(wake_fd_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // Closed after the join, because the thread polls the read end until it finishes.
    for (int fd : wake_fd_)
        if (fd >= 0) ::close(fd);
}

void EdgeStrips::set_live_edges(const std::vector<core::Edge>& edges) {
    // exchange() stores the new mask and returns the old one, so an unchanged mask wakes nobody. A
    // negative descriptor means that construction failed before the pipe existed.
    if (mask_.exchange(edge_mask(edges)) == edge_mask(edges) || wake_fd_[1] < 0) return;
    const char c = 1;
    (void)!::write(wake_fd_[1], &c, 1);
}

std::optional<Harvest> EdgeStrips::take_harvest() {
    std::lock_guard lock(harvest_mutex_);
    // Empties the slot in the same step, so a harvest is handed out once; it comes back only if
    // the thread publishes again.
    return std::exchange(harvest_, std::nullopt);
}

void EdgeStrips::publish(Harvest h) {
    std::lock_guard lock(harvest_mutex_);
    // The newest harvest replaces one not yet taken, so its time shows when the drag was last seen
    // on a strip.
    harvest_ = std::move(h);
}

}  // namespace quillomare::platform::linux

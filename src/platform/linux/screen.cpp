#include "platform/linux/screen.h"

#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quillomare::platform::linux {

namespace {

input::PlatformError api_error(std::string text) { return {input::PlatformError::Kind::Api, std::move(text)}; }

constexpr auto kMonitorLifetime = std::chrono::seconds(2);

}  // namespace

input::Point park_point(input::ScreenRect desktop, std::span<const input::ScreenRect> monitors) {
    auto half = [](double a, double len) { return std::floor(a + std::floor(len / 2)); };
    input::Point centre{half(desktop.x, desktop.width), half(desktop.y, desktop.height)};
    const input::ScreenRect* best = nullptr;
    double best_d = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        if (m.width <= 0 || m.height <= 0) continue;
        double cx = std::clamp(centre.x, m.x, m.x + m.width - 1), cy = std::clamp(centre.y, m.y, m.y + m.height - 1);
        double d = std::hypot(cx - centre.x, cy - centre.y);
        if (d < best_d) best_d = d, best = &m;
    }
    if (!best) return centre;
    return {std::floor((2 * best->x + best->width) / 2), std::floor((2 * best->y + best->height) / 2)};
}

input::Point clamp_to_monitors(input::Point p, input::ScreenRect desktop, std::span<const input::ScreenRect> monitors) {
    if (desktop.width >= 1) p.x = std::clamp(p.x, desktop.x, desktop.x + desktop.width - 1);
    if (desktop.height >= 1) p.y = std::clamp(p.y, desktop.y, desktop.y + desktop.height - 1);
    std::optional<input::Point> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (const auto& m : monitors) {
        // A monitor without area has no inside to clamp onto (its bounds would invert).
        if (m.width < 1 || m.height < 1) continue;
        input::Point c{std::clamp(p.x, m.x, m.x + m.width - 1), std::clamp(p.y, m.y, m.y + m.height - 1)};
        double d = std::hypot(c.x - p.x, c.y - p.y);
        if (d < best_d) best_d = d, best = c;
    }
    return best.value_or(p);
}

std::uint32_t scale_from_resources(std::string_view res) {
    constexpr std::string_view key = "Xft.dpi:";
    for (std::size_t pos = 0; pos < res.size();) {
        std::size_t end = res.find('\n', pos);
        if (end == std::string_view::npos) end = res.size();
        std::string_view line = res.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        double dpi = 0;
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), dpi);
        if (ec != std::errc{} || !std::isfinite(dpi) || dpi > 10000) return 1000;
        if (dpi > 95) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(dpi) * 1000 / 96);
        return 1000;
    }
    return 1000;
}

struct ScreenSource::Impl {
    mutable std::mutex mutex;
    Connection conn;
    MonoClock clock;
    int rr_event_base = -1;
    bool rr_monitors = false;  // RandR 1.5
    bool xtest = false;
    mutable std::optional<std::chrono::steady_clock::time_point> cached_at;
    mutable std::vector<input::ScreenRect> cached;
    mutable input::ScreenRect cached_desktop;
    mutable std::uint64_t reads = 0;

    explicit Impl(Connection c) : conn(std::move(c)) {}

    // Under the mutex. RandR change events seen since the last call empty the cache.
    void drain_events() const {
        Display* d = conn.get();
        while (!conn.lost() && XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (rr_event_base >= 0 && (ev.type == rr_event_base + RRScreenChangeNotify || ev.type == rr_event_base + RRNotify)) {
                XRRUpdateConfiguration(&ev);
                cached_at.reset();
            }
        }
    }

    // The root's size as Xlib keeps it: XRRUpdateConfiguration applies each screen change
    // that drain_events takes in, so it needs no round trip of its own.
    input::ScreenRect root_rect() const {
        Display* d = conn.get();
        const int screen = DefaultScreen(d);
        return {0, 0, static_cast<double>(DisplayWidth(d, screen)), static_cast<double>(DisplayHeight(d, screen))};
    }

    std::vector<input::ScreenRect> read_monitors() const {
        Display* d = conn.get();
        std::vector<input::ScreenRect> out;
        if (rr_monitors) {
            int n = 0;
            if (XRRMonitorInfo* m = XRRGetMonitors(d, conn.root(), True, &n)) {
                for (int i = 0; i < n; ++i)
                    if (m[i].width > 0 && m[i].height > 0) {
                        input::ScreenRect r{double(m[i].x), double(m[i].y), double(m[i].width), double(m[i].height)};
                        if (m[i].primary) out.insert(out.begin(), r); else out.push_back(r);
                    }
                XRRFreeMonitors(m);
            }
        }
        if (out.empty() && rr_event_base >= 0) {
            if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, conn.root())) {
                for (int i = 0; i < res->ncrtc; ++i)
                    if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, res->crtcs[i])) {
                        if (c->mode != None && c->width > 0 && c->height > 0)
                            out.push_back({double(c->x), double(c->y), double(c->width), double(c->height)});
                        XRRFreeCrtcInfo(c);
                    }
                XRRFreeScreenResources(res);
            }
        }
        return out;
    }

    // Under the mutex: the monitors and the desktop, from the cache while it is fresh.
    std::expected<void, input::PlatformError> refresh() const {
        if (!conn.check_alive()) return std::unexpected(api_error("the X server connection is lost"));
        drain_events();
        auto now = clock();
        if (cached_at && now - *cached_at < kMonitorLifetime) return {};
        ++reads;
        auto monitors = read_monitors();
        // A screen change that came before the monitors' reply is queued behind it.
        drain_events();
        auto desktop = root_rect();
        if (monitors.empty() && desktop.width > 0 && desktop.height > 0) monitors.push_back(desktop);
        if (monitors.empty()) return std::unexpected(api_error("XRRGetMonitors returned no monitors"));
        cached = std::move(monitors);
        cached_desktop = desktop;
        cached_at = now;
        return {};
    }
};

ScreenSource::ScreenSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenSource::~ScreenSource() = default;

std::expected<std::shared_ptr<ScreenSource>, input::PlatformError> ScreenSource::open(const std::string& display,
                                                                                     MonoClock clock) {
    auto conn = Connection::open(display);
    if (!conn) return std::unexpected(conn.error());
    auto impl = std::make_unique<Impl>(std::move(*conn));
    impl->clock = clock ? std::move(clock) : MonoClock([] { return std::chrono::steady_clock::now(); });
    Display* d = impl->conn.get();
    int error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(d, &impl->rr_event_base, &error_base) && XRRQueryVersion(d, &major, &minor)) {
        impl->rr_monitors = major > 1 || (major == 1 && minor >= 5);
        XRRSelectInput(d, impl->conn.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        impl->rr_event_base = -1;
    }
    int ev = 0, err = 0;
    impl->xtest = XTestQueryExtension(d, &ev, &err, &major, &minor);
    return std::shared_ptr<ScreenSource>(new ScreenSource(std::move(impl)));
}

std::expected<std::vector<input::ScreenRect>, input::PlatformError> ScreenSource::screen_rects() const {
    std::lock_guard lock(impl_->mutex);
    if (auto r = impl_->refresh(); !r) return std::unexpected(r.error());
    return impl_->cached;
}

std::expected<input::ScreenRect, input::PlatformError> ScreenSource::desktop() const {
    std::lock_guard lock(impl_->mutex);
    if (auto r = impl_->refresh(); !r) return std::unexpected(r.error());
    return impl_->cached_desktop;
}

std::expected<input::Point, input::PlatformError> ScreenSource::cursor_pos() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->conn.check_alive())
        return std::unexpected(api_error("XQueryPointer failed: the X server connection is lost"));
    Window root_ret, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    Bool same = XQueryPointer(impl_->conn.get(), impl_->conn.root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    if (impl_->conn.lost()) return std::unexpected(api_error("XQueryPointer failed: the X server connection is lost"));
    if (!same) return std::unexpected(api_error("XQueryPointer: the pointer is on another screen"));
    return input::Point{double(rx), double(ry)};
}

bool ScreenSource::left_button_down() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->conn.check_alive()) return false;
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(impl_->conn.get(), impl_->conn.root(), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    return !impl_->conn.lost() && (mask & Button1Mask);
}

bool ScreenSource::has_xtest() const { return impl_->xtest; }

std::uint64_t ScreenSource::monitor_reads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->reads;
}

std::optional<core::DisplayMode> ScreenSource::primary_mode() const {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->conn.check_alive() || impl_->rr_event_base < 0) return std::nullopt;
    Display* d = impl_->conn.get();
    Window root = impl_->conn.root();
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    if (!res) return std::nullopt;
    RRCrtc crtc = None;
    if (RROutput primary = XRRGetOutputPrimary(d, root))
        if (XRROutputInfo* o = XRRGetOutputInfo(d, res, primary)) {
            crtc = o->crtc;
            XRRFreeOutputInfo(o);
        }
    std::optional<core::DisplayMode> mode;
    for (int i = -1; i < res->ncrtc && !mode; ++i) {
        RRCrtc id = i < 0 ? crtc : res->crtcs[i];
        if (id == None) continue;
        XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, id);
        if (!c) continue;
        if (c->mode != None && c->width > 0 && c->height > 0) {
            std::uint32_t mhz = 0;
            for (int m = 0; m < res->nmode; ++m)
                if (res->modes[m].id == c->mode && res->modes[m].hTotal && res->modes[m].vTotal)
                    mhz = static_cast<std::uint32_t>(static_cast<double>(res->modes[m].dotClock) * 1000.0 /
                                                     (double(res->modes[m].hTotal) * double(res->modes[m].vTotal)));
            if (mhz < 2000) mhz = 60000;  // unknown (a virtual server reports a zero clock)
            mode = core::DisplayMode{c->width, c->height, 1000, mhz};
        }
        XRRFreeCrtcInfo(c);
    }
    XRRFreeScreenResources(res);
    if (!mode) return std::nullopt;
    // Read the resources afresh: Xlib's copy is the one of the moment the connection opened.
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, root, XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING, &type, &format, &n, &after,
                           &data) == Success && data) {
        if (format == 8) mode->scale_milli = scale_from_resources({reinterpret_cast<char*>(data), n});
        XFree(data);
    }
    return mode;
}

}  // namespace quillomare::platform::linux

/*
 * Switches spare RandR outputs on and off, gives them modes and moves the other outputs to make
 * room. A call reads the server's outputs, CRTCs and modes afresh into a Screen under the driver's
 * mutex, works out which CRTCs must change and hands that list to apply_configs, which does the
 * switching. A new mode has to go through reload_driver first, since apply_mode refuses one the
 * output does not list. Placements and edges cross the public methods relative to the primary
 * output, while Screen, CrtcConfig and the configuration snapshot use screen coordinates.
 */
#include "platform/linux/video/xrandr_driver.h"

#include "platform/linux/video/vdd_backend.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <sstream>

namespace quillomare::platform::linux::video::xrandr_driver {

namespace {

namespace vdd = platform::video::vdd;

// A server mode with its timings reduced to whole hertz; modes are matched on width, height and
// this rounded rate.
struct ModeInfo {
    RRMode id = None;
    std::uint32_t width = 0, height = 0, hz = 0;
    std::string name;
};

// crtc is the CRTC driving the output now, None while it is switched off; modes holds ids to be
// looked up with Screen::mode.
struct OutputInfo {
    RROutput id = None;
    std::string name;
    RRCrtc crtc = None;
    std::vector<RRCrtc> crtcs;  // the CRTCs that can drive it
    std::vector<RRMode> modes;
};

// Position and size are in screen pixels with the rotation already applied: a 1920x1080 mode
// turned by 90 degrees reads 1080x1920 here.
struct CrtcInfo {
    RRCrtc id = None;
    RRMode mode = None;
    int x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    // Checked before x, y, width and height are used for placement, as a CRTC that is off covers
    // no part of the screen.
    bool active() const { return mode != None && !outputs.empty(); }
};

// What one CRTC is to become.
struct CrtcConfig {
    // The defaults, no mode and no outputs, mean switched off; detach and the switch-off pass in
    // apply_configs send just that.
    RRCrtc id = None;
    RRMode mode = None;
    int x = 0, y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
    // Field by field, which lets apply_configs leave a CRTC alone when its target equals what it
    // shows now.
    bool operator==(const CrtcConfig&) const = default;
};

struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};

// One reading of the server's RandR state.
struct Screen {
    // Has to live as long as the Screen is used: XRRSetCrtcConfig sends its configuration
    // timestamp, and the server refuses a change based on outdated resources.
    std::unique_ptr<XRRScreenResources, ResourcesDeleter> res;
    std::vector<ModeInfo> modes;
    std::vector<OutputInfo> outputs;
    std::vector<CrtcInfo> crtcs;
    // The root window's size at the time of the reading; the line below holds the range the server
    // lets it be resized in.
    int width = 0, height = 0;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
    RROutput primary = None;

    // The pointer leads into this Screen's own vector and is valid no longer than the Screen; the
    // same goes for crtc() and mode(). Null when nothing matches.
    const OutputInfo* output(std::string_view name) const {
        for (const auto& o : outputs)
            if (o.name == name) return &o;
        return nullptr;
    }
    const CrtcInfo* crtc(RRCrtc id) const {
        for (const auto& c : crtcs)
            if (c.id == id) return &c;
        return nullptr;
    }
    const ModeInfo* mode(RRMode id) const {
        for (const auto& m : modes)
            if (m.id == id) return &m;
        return nullptr;
    }
};

// Dot clock divided by the pixels of one pass: 148500000 / (2200 × 1125) = 60. Double scan sends
// lines twice and interlace sends half of them, so the line total is doubled or halved first.
// Rounding makes 59.94 count as 60, and zero totals give 0 instead of a division by zero.
std::uint32_t refresh_hz(const XRRModeInfo& m) {
    if (m.hTotal == 0 || m.vTotal == 0) return 0;
    double v_total = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v_total *= 2;
    if (m.modeFlags & RR_Interlace) v_total /= 2;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(m.dotClock) / (m.hTotal * v_total)));
}

// Copies the replies into plain vectors, so that the methods can search them without further
// requests to the server.
std::expected<Screen, std::string> read_screen(Display* d, Window root) {
    Screen s;
    // The "Current" request returns what the server already knows, without probing the outputs
    // again. It came with RandR 1.3, the version open() insists on.
    s.res.reset(XRRGetScreenResourcesCurrent(d, root));
    if (!s.res) return std::unexpected(std::string("the X server gave no RandR resources"));
    XRRGetScreenSizeRange(d, root, &s.min_width, &s.min_height, &s.max_width, &s.max_height);
    // The root window's geometry, not Xlib's cached screen size, which lags behind changes.
    Window root_back = None;
    int gx = 0, gy = 0;
    unsigned gw = 0, gh = 0, border = 0, depth = 0;
    if (XGetGeometry(d, root, &root_back, &gx, &gy, &gw, &gh, &border, &depth) == 0)
        return std::unexpected(std::string("the X server gave no root window geometry"));
    s.width = static_cast<int>(gw);
    s.height = static_cast<int>(gh);
    s.primary = XRRGetOutputPrimary(d, root);
    for (int i = 0; i < s.res->nmode; ++i) {
        const XRRModeInfo& m = s.res->modes[i];
        s.modes.push_back({m.id, m.width, m.height, refresh_hz(m), std::string(m.name, m.nameLength)});
    }
    for (int i = 0; i < s.res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, s.res.get(), s.res->outputs[i]);
        // An output can go away between the list and this request; it is left out and the rest of
        // the reading still counts. CRTCs below are treated alike.
        if (info == nullptr) continue;
        OutputInfo o;
        o.id = s.res->outputs[i];
        o.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
        o.crtc = info->crtc;
        o.crtcs.assign(info->crtcs, info->crtcs + info->ncrtc);
        o.modes.assign(info->modes, info->modes + info->nmode);
        // Everything needed has been copied by now; the name and the arrays belong to info and go
        // with it.
        XRRFreeOutputInfo(info);
        s.outputs.push_back(std::move(o));
    }
    for (int i = 0; i < s.res->ncrtc; ++i) {
        XRRCrtcInfo* info = XRRGetCrtcInfo(d, s.res.get(), s.res->crtcs[i]);
        if (info == nullptr) continue;
        CrtcInfo c;
        c.id = s.res->crtcs[i];
        c.mode = info->mode;
        c.x = info->x;
        c.y = info->y;
        c.width = info->width;
        c.height = info->height;
        c.rotation = info->rotation;
        c.outputs.assign(info->outputs, info->outputs + info->noutput);
        XRRFreeCrtcInfo(info);
        s.crtcs.push_back(std::move(c));
    }
    return s;
}

// The primary output's CRTC: the one flagged primary, else the first active output that is
// no spare one.
const CrtcInfo* primary_crtc(const Screen& s) {
    // The primary flag alone is not enough: a flagged output that is switched off falls through to
    // the search below.
    for (const auto& o : s.outputs)
        if (o.id == s.primary && o.crtc != None)
            if (const auto* c = s.crtc(o.crtc); c != nullptr && c->active()) return c;
    for (const auto& o : s.outputs)
        if (!is_spare_output(o.name) && o.crtc != None)
            if (const auto* c = s.crtc(o.crtc); c != nullptr && c->active()) return c;
    return nullptr;
}

// Without an active primary this is (0, 0), and relative positions are then the same as screen
// positions.
std::pair<int, int> primary_origin(const Screen& s) {
    const auto* p = primary_crtc(s);
    return p != nullptr ? std::pair{p->x, p->y} : std::pair{0, 0};
}

CrtcConfig config_of(const CrtcInfo& c) { return {c.id, c.mode, c.x, c.y, c.rotation, c.outputs}; }

// The size a CRTC covers in a configuration.
std::pair<std::uint32_t, std::uint32_t> extent(const Screen& s, const CrtcConfig& c) {
    // Taken from the mode, as a configuration still to be applied has no size on the server yet. A
    // quarter turn swaps the sides, so 1920x1080 covers 1080x1920; an unknown mode covers nothing.
    const auto* m = s.mode(c.mode);
    if (m == nullptr) return {0, 0};
    const bool turned = (c.rotation & (RR_Rotate_90 | RR_Rotate_270)) != 0;
    return turned ? std::pair{m->height, m->width} : std::pair{m->width, m->height};
}

// The physical size that goes with 96 dpi: 1920 pixels are 1920 × 25.4 / 96 = 508 mm.
int mm_of(int px) { return static_cast<int>(std::lround(px * 25.4 / 96.0)); }

// Empty when no error is waiting. X errors arrive later than the request that caused them, so
// callers run XSync first.
std::string x_error(Display* d) {
    if (auto e = take_x_error()) return x_error_text(d, *e);
    return {};
}

// Puts every CRTC into its new configuration (those not named keep theirs) and sizes the
// screen to what the active ones cover, under a server grab: the CRTCs to switch off first,
// then the screen grown to hold old and new, the CRTCs set, and the screen shrunk to fit.
std::expected<void, std::string> apply_configs(Display* d, Window root, const Screen& s,
                                               const std::vector<CrtcConfig>& changes) {
    // One entry for each CRTC in the order of s.crtcs; the loops below use the same index for
    // both.
    std::vector<CrtcConfig> final_configs;
    for (const auto& c : s.crtcs) {
        auto it = std::find_if(changes.begin(), changes.end(), [&](const CrtcConfig& x) { return x.id == c.id; });
        final_configs.push_back(it != changes.end() ? *it : config_of(c));
    }
    int width = 0, height = 0;
    for (const auto& c : final_configs) {
        if (c.mode == None || c.outputs.empty()) continue;
        if (c.x < 0 || c.y < 0) return std::unexpected(std::string("a display would sit at a negative position"));
        const auto [w, h] = extent(s, c);
        // The screen must reach the far edge of the furthest display: 1280 wide at 0 and 1920 wide
        // at 1280 make 3200.
        width = std::max(width, c.x + static_cast<int>(w));
        height = std::max(height, c.y + static_cast<int>(h));
    }
    // With nothing active both are still 0 here, and the server's smallest size is used.
    width = std::max(width, s.min_width);
    height = std::max(height, s.min_height);
    if (width > s.max_width || height > s.max_height)
        return std::unexpected(
            fmt::format("the screen cannot grow to {}x{} (at most {}x{})", width, height, s.max_width, s.max_height));

    (void)take_x_error();
    // Other clients are held up from here to XUngrabServer, so nothing in between may return;
    // errors are kept in failed until the grab is released.
    XGrabServer(d);
    std::string failed;
    // Does nothing once a step has failed, so the error reported is the first one. The XSync ties
    // an X error to the CRTC that caused it.
    auto set = [&](const CrtcConfig& c) {
        if (!failed.empty()) return;
        std::vector<RROutput> outputs = c.outputs;
        const Status st = XRRSetCrtcConfig(d, s.res.get(), c.id, CurrentTime, c.x, c.y, c.mode, c.rotation,
                                           outputs.empty() ? nullptr : outputs.data(), static_cast<int>(outputs.size()));
        XSync(d, False);
        const std::string err = x_error(d);
        if (st != RRSetConfigSuccess || !err.empty())
            failed = fmt::format("CRTC 0x{:x} refused the configuration ({})", c.id,
                                 err.empty() ? fmt::format("status {}", st) : err);
    };
    // Follows the sizes the server accepted, so that a resize to the present size sends no
    // request.
    int current_w = s.width, current_h = s.height;
    auto resize = [&](int w, int h) {
        if (!failed.empty() || (w == current_w && h == current_h)) return;
        XRRSetScreenSize(d, root, w, h, mm_of(w), mm_of(h));
        XSync(d, False);
        if (auto err = x_error(d); !err.empty()) failed = fmt::format("the screen refused the size {}x{} ({})", w, h, err);
        else current_w = w, current_h = h;
    };
    const CrtcConfig off_template{};
    // Off first: those to switch off, and those that move or change (they fit again below).
    for (std::size_t i = 0; i < s.crtcs.size(); ++i) {
        const auto& now = s.crtcs[i];
        // A CRTC whose configuration stays the same is skipped here and below, and its display
        // does not go dark.
        if (!now.active() || final_configs[i] == config_of(now)) continue;
        CrtcConfig off = off_template;
        off.id = now.id;
        set(off);
    }
    // The server refuses a CRTC that reaches past the screen, so growing comes before the CRTCs
    // are set. Going from 1920x1080 to 1280x1440 passes through 1920x1440.
    resize(std::max(width, s.width), std::max(height, s.height));
    for (std::size_t i = 0; i < s.crtcs.size(); ++i) {
        const auto& target = final_configs[i];
        if (target.mode == None || target.outputs.empty() || target == config_of(s.crtcs[i])) continue;
        set(target);
    }
    // Shrinking comes last, as the server also refuses a screen too small for its active CRTCs; by
    // now they are all in their new places.
    resize(width, height);
    XUngrabServer(d);
    XSync(d, False);
    if (!failed.empty()) return std::unexpected(failed);
    return {};
}

// A mode's timings: reduced blanking, exact frequency (dot clock = totals × hz).
XRRModeInfo timings(std::uint32_t width, std::uint32_t height, std::uint32_t hz, std::string& name) {
    // For 1920x1080 at 60: hTotal 2080, vTotal 1080 + 27 = 1107, dot clock 2080 × 1107 × 60 =
    // 138153600. refresh_hz turns that back into exactly 60, which is how apply_mode later
    // recognises the mode.
    XRRModeInfo m{};
    m.width = width;
    m.height = height;
    m.hSyncStart = width + 48;
    m.hSyncEnd = width + 80;
    m.hTotal = width + 160;
    // A fortieth of the height, rounded up, but at least 25 lines: 720 gives 18 and so 25, 2160
    // gives 54.
    const std::uint32_t v_blank = std::max<std::uint32_t>(25, (height + 39) / 40);
    m.vSyncStart = height + 3;
    m.vSyncEnd = height + 8;
    m.vTotal = height + v_blank;
    m.dotClock = static_cast<unsigned long>(m.hTotal) * m.vTotal * hz;
    m.modeFlags = RR_HSyncPositive | RR_VSyncNegative;
    name = fmt::format("{}x{}_{}", width, height, hz);
    // Points into the caller's string, which must stay alive and unchanged until XRRCreateMode has
    // read it.
    m.name = name.data();
    m.nameLength = static_cast<unsigned int>(name.size());
    return m;
}

// Free means neither a mode nor an output. With last false the first free CRTC in the output's
// list is returned, with last true the search goes on and the final one wins; none when they are
// all in use.
std::optional<RRCrtc> free_crtc(const Screen& s, const OutputInfo& o, bool last) {
    std::optional<RRCrtc> found;
    for (RRCrtc id : o.crtcs) {
        const auto* c = s.crtc(id);
        if (c == nullptr || !c->outputs.empty() || c->mode != None) continue;
        found = id;
        if (!last) break;
    }
    return found;
}

// Where a display can be added to the right of everything active, in screen coordinates; 0 when
// nothing is.
int right_edge(const Screen& s) {
    int edge = 0;
    for (const auto& c : s.crtcs)
        if (c.active()) edge = std::max(edge, c.x + static_cast<int>(c.width));
    return edge;
}

}  // namespace

// The whole rest of the name must be a number: "VIRTUAL1" matches, while "VIRTUAL", "VIRTUAL1x"
// and a number too big for unsigned do not.
bool is_spare_output(std::string_view name) {
    auto digits_after = [&](std::string_view prefix) -> std::optional<unsigned> {
        if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
        unsigned n = 0;
        const auto tail = name.substr(prefix.size());
        auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), n);
        if (ec != std::errc{} || end != tail.data() + tail.size()) return std::nullopt;
        return n;
    };
    // DUMMY0, the dummy driver's primary, parses as 0 and is answered with false here.
    if (auto n = digits_after("DUMMY")) return *n >= 1;
    return digits_after("VIRTUAL").has_value();
}

// Xlib state and the read-change sequence are guarded by mutex. screen() does not lock, so a
// method takes the mutex first and holds it until its changes are applied; otherwise two calls
// could both pick the same free CRTC.
struct XrandrDriver::Impl {
    explicit Impl(Connection c) : conn(std::move(c)) {}
    Connection conn;
    mutable std::mutex mutex;

    Display* d() const { return conn.get(); }
    Window root() const { return conn.root(); }
    std::expected<Screen, std::string> screen() const {
        if (conn.lost()) return std::unexpected(std::string("the X server went away"));
        return read_screen(d(), root());
    }
};

XrandrDriver::XrandrDriver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XrandrDriver::~XrandrDriver() = default;

// Checks for RandR 1.3 and one spare output up front, so a driver that exists has had something to
// drive. Connection errors are passed on as their detail text.
std::expected<std::unique_ptr<XrandrDriver>, std::string> XrandrDriver::open(const std::string& display_name) {
    auto conn = Connection::open(display_name);
    if (!conn) return std::unexpected(conn.error().detail);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(conn->get(), &event_base, &error_base) || !XRRQueryVersion(conn->get(), &major, &minor) ||
        major < 1 || (major == 1 && minor < 3))
        return std::unexpected(std::string("the X server has no RandR 1.3"));
    auto impl = std::make_unique<Impl>(std::move(*conn));
    auto s = impl->screen();
    if (!s) return std::unexpected(s.error());
    if (std::none_of(s->outputs.begin(), s->outputs.end(), [](const OutputInfo& o) { return is_spare_output(o.name); }))
        return std::unexpected(std::string("the X server has no spare output"));
    return std::unique_ptr<XrandrDriver>(new XrandrDriver(std::move(impl)));
}

std::expected<vdd::DriverStatus, std::string> XrandrDriver::device_status() {
    // No device node to look at: the outputs are the X server's own.
    return vdd::DriverStatus{vdd::DriverState::Running, 0};
}

// A failed reading gives an empty list, the same as no spare outputs; an output that is switched
// off is listed as not active.
std::vector<vdd::VirtualDisplay> XrandrDriver::find_displays() {
    std::lock_guard lock(impl_->mutex);
    std::vector<vdd::VirtualDisplay> out;
    auto s = impl_->screen();
    if (!s) return out;
    for (const auto& o : s->outputs) {
        if (!is_spare_output(o.name)) continue;
        const auto* c = o.crtc != None ? s->crtc(o.crtc) : nullptr;
        out.push_back({o.name, c != nullptr && c->active()});
    }
    return out;
}

// Empty for an unknown output as well as for one that has been given no modes yet.
std::vector<vdd::DisplayModeEntry> XrandrDriver::mode_list(std::string_view display) {
    std::lock_guard lock(impl_->mutex);
    std::vector<vdd::DisplayModeEntry> out;
    auto s = impl_->screen();
    if (!s) return out;
    const auto* o = s->output(display);
    if (o == nullptr) return out;
    for (RRMode id : o->modes)
        if (const auto* m = s->mode(id)) out.push_back({m->width, m->height, m->hz});
    return out;
}

std::string XrandrDriver::monitor_description(std::string_view display) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s || s->output(display) == nullptr) return "none";
    return fmt::format("{} (spare output)", display);
}

std::expected<void, std::string> XrandrDriver::reload_driver(std::string_view display,
                                                             const vdd::DisplayModeEntry& wanted) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    const auto* o = s->output(display);
    if (o == nullptr) return std::unexpected(fmt::format("no output {}", display));
    // The wanted mode goes first. A standard mode equal to it is left out, as s is not read again
    // inside the loop and the same mode would be handled twice.
    std::vector<vdd::DisplayModeEntry> wanted_modes = {wanted};
    for (auto [w, h] : {std::pair{1920u, 1080u}, {1280u, 720u}, {2560u, 1440u}, {3840u, 2160u}})
        if (vdd::DisplayModeEntry standard{w, h, 60}; standard != wanted) wanted_modes.push_back(standard);
    Display* d = impl_->d();
    (void)take_x_error();
    for (const auto& want : wanted_modes) {
        if (want.width == 0 || want.height == 0 || want.hz == 0) continue;
        // A mode beyond the server's largest screen is passed over without an error; apply_mode
        // then finds it missing from the list.
        if (static_cast<int>(want.width) > s->max_width || static_cast<int>(want.height) > s->max_height) continue;
        auto same = [&](const ModeInfo& m) { return m.width == want.width && m.height == want.height && m.hz == want.hz; };
        if (std::any_of(o->modes.begin(), o->modes.end(), [&](RRMode id) {
                const auto* m = s->mode(id);
                return m != nullptr && same(*m);
            }))
            continue;
        // A mode some other output already uses is taken over; a new one is created only when the
        // server has none of this size and rate.
        RRMode id = None;
        for (const auto& m : s->modes)
            if (same(m)) id = m.id;
        if (id == None) {
            // Declared outside timings because info.name points into it until the mode is created.
            std::string name;
            XRRModeInfo info = timings(want.width, want.height, want.hz, name);
            id = XRRCreateMode(d, impl_->root(), &info);
            XSync(d, False);
            if (auto err = x_error(d); !err.empty() || id == None)
                return std::unexpected(fmt::format("creating the mode {} failed ({})", name, err));
        }
        // Creating a mode merely makes it known to the server; the output lists it after this
        // call.
        XRRAddOutputMode(d, o->id, id);
        XSync(d, False);
        if (auto err = x_error(d); !err.empty())
            return std::unexpected(fmt::format("adding a mode to {} failed ({})", display, err));
    }
    return {};
}

std::expected<std::string, std::string> XrandrDriver::read_settings_file() {
    return std::unexpected(std::string("the X server's outputs read no settings file"));
}

std::optional<vdd::Size> XrandrDriver::primary_size() {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::nullopt;
    const auto* p = primary_crtc(*s);
    if (p == nullptr) return std::nullopt;
    return vdd::Size{p->width, p->height};
}

// Measured from the primary's left side: with the primary at 1280 and 1920 wide the edge is 3200 -
// 1280 = 1920, a value apply_mode can take as x.
std::int32_t XrandrDriver::rightmost_edge() {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return 0;
    return right_edge(*s) - primary_origin(*s).first;
}

// Works out the screen position, shifts the other displays if it would be negative, and sends
// everything as one change list.
std::expected<void, std::string> XrandrDriver::apply_mode(std::string_view display, const vdd::StagedMode& mode) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    const auto* o = s->output(display);
    if (o == nullptr) return std::unexpected(fmt::format("display change refused ({}, no such output)", display));
    RRMode mode_id = None;
    for (RRMode id : o->modes)
        if (const auto* m = s->mode(id);
            m != nullptr && m->width == mode.width && m->height == mode.height && m->hz == mode.hz) {
            mode_id = id;
            break;
        }
    if (mode_id == None)
        return std::unexpected(fmt::format("display change refused ({}, the output lists no mode {}x{} at {} Hz)",
                                           display, mode.width, mode.height, mode.hz));
    // An output that is already on keeps its CRTC, so a mode change does not take up a second one.
    std::optional<RRCrtc> crtc = o->crtc != None ? std::optional<RRCrtc>(o->crtc) : free_crtc(*s, *o, false);
    if (!crtc) return std::unexpected(fmt::format("display change refused ({}, no free CRTC can drive it)", display));

    // Relative to the primary's origin; whatever would come out negative moves the rest.
    const auto [px, py] = primary_origin(*s);
    // With the primary at 0 and mode.x = -1280, x is -1280 and shift_x 1280: the primary moves to
    // 1280 and the display lands at 0. read_current then reports 0 - 1280 = -1280 again.
    int x = px + mode.x, y = py + mode.y;
    const int shift_x = x < 0 ? -x : 0, shift_y = y < 0 ? -y : 0;
    std::vector<CrtcConfig> changes;
    for (const auto& c : s->crtcs) {
        // The display's own CRTC is left out here because its full new configuration is added
        // below.
        if (c.id == *crtc || !c.active()) continue;
        auto moved = config_of(c);
        moved.x += shift_x;
        moved.y += shift_y;
        changes.push_back(moved);
    }
    x += shift_x;
    y += shift_y;
    changes.push_back({*crtc, mode_id, x, y, RR_Rotate_0, {o->id}});
    return apply_configs(impl_->d(), impl_->root(), *s, changes);
}

std::expected<vdd::PathActivation, std::string> XrandrDriver::activate_path(std::string_view display) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    const auto* o = s->output(display);
    if (o == nullptr) return std::unexpected(fmt::format("no activatable path for {} (no such output)", display));
    // An active output is left as it is, with its mode and place untouched.
    if (o->crtc != None)
        if (const auto* c = s->crtc(o->crtc); c != nullptr && c->active()) return vdd::PathActivation::AlreadyActive;
    auto crtc = free_crtc(*s, *o, true);
    if (!crtc || o->modes.empty())
        return std::unexpected(fmt::format("no activatable path for {} (crtcs={}, modes={}, none free)", display,
                                           o->crtcs.size(), o->modes.size()));
    const int top = primary_origin(*s).second;
    // Goes to the right of everything active, level with the primary's top, in the first mode the
    // output lists.
    auto done = apply_configs(impl_->d(), impl_->root(), *s,
                              {{*crtc, o->modes.front(), right_edge(*s), top, RR_Rotate_0, {o->id}}});
    if (!done) return std::unexpected(done.error());
    return vdd::PathActivation::Activated;
}

// Switches on the spare outputs that have modes and a free CRTC, side by side from the right edge.
// Outputs that cannot be driven are skipped; it fails when none is left.
std::expected<void, std::string> XrandrDriver::extend_topology() {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    std::vector<CrtcConfig> changes;
    int edge = right_edge(*s);
    const int top = primary_origin(*s).second;
    // s still shows the CRTCs as free after they have been given out, so those handed to earlier
    // outputs are remembered here.
    std::vector<RRCrtc> taken;
    for (const auto& o : s->outputs) {
        if (!is_spare_output(o.name) || o.crtc != None || o.modes.empty()) continue;
        std::optional<RRCrtc> crtc;
        for (RRCrtc id : o.crtcs) {
            const auto* c = s->crtc(id);
            if (c != nullptr && c->outputs.empty() && c->mode == None &&
                std::find(taken.begin(), taken.end(), id) == taken.end()) {
                crtc = id;
                break;
            }
        }
        if (!crtc) continue;
        taken.push_back(*crtc);
        changes.push_back({*crtc, o.modes.front(), edge, top, RR_Rotate_0, {o.id}});
        // The next output starts where this one ends: an edge of 1920 and a 1280 wide mode give
        // 3200.
        if (const auto* m = s->mode(o.modes.front())) edge += static_cast<int>(m->width);
    }
    if (changes.empty()) return std::unexpected(std::string("topology extend found no output to switch on"));
    return apply_configs(impl_->d(), impl_->root(), *s, changes);
}

std::expected<void, std::string> XrandrDriver::detach(std::string_view display) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    const auto* o = s->output(display);
    if (o == nullptr) return std::unexpected(fmt::format("no output {}", display));
    // Already off counts as done, so detaching twice is no error.
    if (o->crtc == None) return {};
    // The rest moves back to the top-left corner the display took from them.
    int min_x = std::numeric_limits<int>::max(), min_y = std::numeric_limits<int>::max();
    for (const auto& c : s->crtcs)
        if (c.active() && c.id != o->crtc) {
            min_x = std::min(min_x, c.x);
            min_y = std::min(min_y, c.y);
        }
    std::vector<CrtcConfig> changes;
    CrtcConfig off;
    off.id = o->crtc;
    changes.push_back(off);
    // Still at the maximum when no other CRTC is active; there is then nothing to move. Otherwise
    // a primary pushed to 1280 has min_x 1280 and goes back to 0.
    if (min_x != std::numeric_limits<int>::max())
        for (const auto& c : s->crtcs) {
            if (!c.active() || c.id == o->crtc) continue;
            auto moved = config_of(c);
            moved.x -= min_x;
            moved.y -= min_y;
            changes.push_back(moved);
        }
    return apply_configs(impl_->d(), impl_->root(), *s, changes);
}

// Writes one line per CRTC, idle ones included, so that restore_config can also switch off what
// was off. Positions are screen coordinates, as in "63 70 0 0 1 65".
std::expected<vdd::ConfigSnapshot, std::string> XrandrDriver::query_config() {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    vdd::ConfigSnapshot snap;
    for (const auto& c : s->crtcs) {
        if (c.active()) ++snap.paths;
        std::string outputs;
        for (RROutput id : c.outputs) outputs += fmt::format("{}{}", outputs.empty() ? "" : ",", id);
        // The "-" keeps the sixth field present; with an empty one restore_config would fail to
        // read the line and skip it.
        snap.state += fmt::format("{} {} {} {} {} {}\n", c.id, c.mode, c.x, c.y, c.rotation, outputs.empty() ? "-" : outputs);
    }
    return snap;
}

// Turns the saved lines into changes and applies them together. CRTCs the snapshot does not name
// keep their configuration.
std::expected<void, std::string> XrandrDriver::restore_config(const vdd::ConfigSnapshot& snapshot) {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::unexpected(s.error());
    std::vector<CrtcConfig> changes;
    std::istringstream in(snapshot.state);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        unsigned long id = 0, mode = 0;
        int x = 0, y = 0;
        unsigned rotation = RR_Rotate_0;
        std::string outputs;
        if (!(f >> id >> mode >> x >> y >> rotation >> outputs)) continue;
        // Ids are checked against the present reading before anything is switched, so a snapshot
        // that no longer fits leaves the screen as it is.
        if (s->crtc(id) == nullptr) return std::unexpected(fmt::format("CRTC 0x{:x} is gone", id));
        if (mode != None && s->mode(mode) == nullptr) return std::unexpected(fmt::format("mode 0x{:x} is gone", mode));
        CrtcConfig c{id, mode, x, y, static_cast<Rotation>(rotation), {}};
        if (outputs != "-") {
            std::istringstream list(outputs);
            std::string item;
            while (std::getline(list, item, ',')) c.outputs.push_back(std::stoul(item));
        }
        // A CRTC with a mode but no outputs, or the reverse, is normalised to switched off.
        if (c.outputs.empty() || c.mode == None) c = CrtcConfig{id, None, 0, 0, RR_Rotate_0, {}};
        changes.push_back(std::move(c));
    }
    return apply_configs(impl_->d(), impl_->root(), *s, changes);
}

// None means the output is unknown or the server could not be read.
std::optional<platform::video::DisplayMode> XrandrDriver::read_current(std::string_view name) const {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->screen();
    if (!s) return std::nullopt;
    const auto* o = s->output(name);
    if (o == nullptr) return std::nullopt;
    const auto* c = o->crtc != None ? s->crtc(o->crtc) : nullptr;
    // An output that exists but is switched off gives a zero rectangle, which tells it apart from
    // a missing one.
    if (c == nullptr || !c->active()) return platform::video::DisplayMode{0, 0, 0, 0};
    const auto [px, py] = primary_origin(*s);
    return platform::video::DisplayMode{c->x - px, c->y - py, c->width, c->height};
}

std::string XrandrDriver::missing_display_error() const { return std::string(vdd_backend::no_spare_output); }

}  // namespace quillomare::platform::linux::video::xrandr_driver

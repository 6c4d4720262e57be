#include "platform/linux/video/x11_capture.h"

#include "core/log.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <fmt/format.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillomare::platform::linux::video::x11_capture {

namespace pc = pv::capture;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNotFound = "the display to capture was not found";

struct OutputRect {
    std::string name;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    std::uint32_t refresh_mhz = 60'000;
    bool primary = false;
};

std::uint32_t mode_mhz(const XRRModeInfo& m) {
    if (m.hTotal == 0 || m.vTotal == 0) return 0;
    double v = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v *= 2;
    if (m.modeFlags & RR_Interlace) v /= 2;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(m.dotClock) * 1000.0 / (m.hTotal * v)));
}

// Every output that has a CRTC, with its rectangle on the root window.
std::vector<OutputRect> read_outputs(Display* d, Window root) {
    std::vector<OutputRect> out;
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
    if (res == nullptr) return out;
    const RROutput primary = XRRGetOutputPrimary(d, root);
    for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
        if (info == nullptr) continue;
        if (info->crtc != 0) {
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(d, res, info->crtc)) {
                if (c->width > 0 && c->height > 0) {
                    OutputRect r;
                    r.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
                    r.x = c->x, r.y = c->y, r.width = c->width, r.height = c->height;
                    r.primary = res->outputs[i] == primary;
                    for (int m = 0; m < res->nmode; ++m)
                        if (res->modes[m].id == c->mode && mode_mhz(res->modes[m]) > 0)
                            r.refresh_mhz = mode_mhz(res->modes[m]);
                    out.push_back(std::move(r));
                }
                XRRFreeCrtcInfo(c);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(res);
    // Without a primary marked, the output at the desktop's corner is the primary.
    if (std::none_of(out.begin(), out.end(), [](const OutputRect& r) { return r.primary; }))
        for (auto& r : out)
            if (r.x == 0 && r.y == 0) {
                r.primary = true;
                break;
            }
    return out;
}

std::optional<OutputRect> find_output(const std::vector<OutputRect>& all, std::optional<std::string_view> name) {
    for (const auto& r : all)
        if (name ? r.name == *name : r.primary) return r;
    if (!name && !all.empty()) return all.front();
    return std::nullopt;
}

class X11Capture final : public pc::CaptureSource {
public:
    static std::expected<std::unique_ptr<X11Capture>, std::string> open(const std::string& display_name,
                                                                        std::optional<std::string_view> output) {
        auto conn = Connection::open(display_name);
        if (!conn) return std::unexpected(conn.error().to_string());
        auto self = std::unique_ptr<X11Capture>(new X11Capture(std::move(*conn)));
        if (auto r = self->init(output); !r) return std::unexpected(r.error());
        return self;
    }

    ~X11Capture() override {
        Display* d = conn_.get();
        if (!conn_.lost()) {
            if (damage_) XDamageDestroy(d, damage_);
            if (image_) XShmDetach(d, &shm_);
            XSync(d, False);
        }
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    }

    const std::string& display() const override { return rect_.name; }
    std::uint32_t width() const override { return rect_.width; }
    std::uint32_t height() const override { return rect_.height; }

    std::expected<pc::Acquired, std::string> acquire(std::chrono::milliseconds timeout) override {
        pc::Acquired out;
        const auto deadline = SteadyClock::now() + timeout;
        for (;;) {
            if (conn_.lost() || !conn_.check_alive())
                return std::unexpected(std::string("AcquireNextFrame failed (X connection lost)"));
            if (auto r = drain_events(out); !r) return std::unexpected(r.error());
            read_pointer(out);
            const auto now = SteadyClock::now();
            const bool due = damaged_ && (!last_image_ || now >= *last_image_ + period_);
            if (due) {
                damaged_ = false;
                last_image_ = image_taken_at(last_image_, damaged_at_, now, period_);
                out.image = true;
                return out;
            }
            if (out.pointer || out.shape) return out;
            auto until = deadline;
            if (damaged_ && last_image_) until = std::min(until, *last_image_ + period_);
            if (now >= deadline) break;
            // Short naps between pointer reads keep its position fresh at about 250 Hz.
            until = std::min(until, now + std::chrono::milliseconds(4));
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            pollfd p{conn_.fd(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms, 0)));
        }
        out.timed_out = true;
        return out;
    }

    std::expected<void, std::string> read_back(std::span<std::uint8_t> bgra) override {
        const std::size_t row = std::size_t{rect_.width} * 4;
        if (bgra.size() < row * rect_.height || conn_.lost()) return std::unexpected(std::string(pc::kDeviceLost));
        Display* d = conn_.get();
        take_x_error();
        const Bool ok = XShmGetImage(d, conn_.root(), image_, rect_.x, rect_.y, AllPlanes);
        XSync(d, False);
        if (!ok || take_x_error() || conn_.lost()) return std::unexpected(std::string(pc::kDeviceLost));
        const auto* src = reinterpret_cast<const std::uint8_t*>(image_->data);
        for (unsigned y = 0; y < rect_.height; ++y)
            std::memcpy(bgra.data() + y * row, src + std::size_t{y} * image_->bytes_per_line, row);
        return {};
    }

private:
    explicit X11Capture(Connection c) : conn_(std::move(c)) {}

    std::expected<void, std::string> init(std::optional<std::string_view> output) {
        Display* d = conn_.get();
        int major = 0, minor = 0;
        Bool pixmaps = False;
        if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return std::unexpected(std::string("the X server has no XShm"));
        if (!XDamageQueryExtension(d, &damage_event_, &damage_error_))
            return std::unexpected(std::string("the X server has no XDamage"));
        if (!XFixesQueryExtension(d, &fixes_event_, &fixes_error_))
            return std::unexpected(std::string("the X server has no XFixes"));
        if (!XRRQueryExtension(d, &randr_event_, &randr_error_))
            return std::unexpected(std::string("the X server has no RandR"));
        auto found = find_output(read_outputs(d, conn_.root()), output);
        if (!found) return std::unexpected(std::string(kNotFound));
        rect_ = *found;
        period_ = std::chrono::nanoseconds(1'000'000'000'000LL / std::max<std::uint32_t>(rect_.refresh_mhz, 1000));

        const int screen = DefaultScreen(d);
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                                 nullptr, &shm_, rect_.width, rect_.height);
        if (image_ == nullptr || image_->bits_per_pixel != 32)
            return std::unexpected(std::string("XShm image of 32-bit pixels refused"));
        const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return std::unexpected(fmt::format("shared memory refused ({})", std::strerror(errno)));
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both ends have detached, even after a crash.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            image_->data = nullptr;
            return std::unexpected(fmt::format("shared memory not mapped ({})", std::strerror(errno)));
        }
        shm_.readOnly = False;
        take_x_error();
        XShmAttach(d, &shm_);
        XSync(d, False);
        if (take_x_error()) return std::unexpected(std::string("XShm attach refused"));

        damage_ = XDamageCreate(d, conn_.root(), XDamageReportRawRectangles);
        XFixesSelectCursorInput(d, conn_.root(), XFixesDisplayCursorNotifyMask);
        XRRSelectInput(d, conn_.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XSync(d, False);
        damaged_ = true;  // the first image is due at once
        shape_due_ = true;
        return {};
    }

    std::expected<void, std::string> drain_events(pc::Acquired& out) {
        Display* d = conn_.get();
        bool layout_changed = false;
        while (XPending(d) > 0) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == damage_event_ + XDamageNotify) {
                const auto& dn = reinterpret_cast<const XDamageNotifyEvent&>(ev);
                const long x0 = std::max<long>(dn.area.x, rect_.x), y0 = std::max<long>(dn.area.y, rect_.y);
                const long x1 = std::min<long>(dn.area.x + dn.area.width, rect_.x + static_cast<long>(rect_.width));
                const long y1 = std::min<long>(dn.area.y + dn.area.height, rect_.y + static_cast<long>(rect_.height));
                if (x0 < x1 && y0 < y1 && !damaged_) {
                    damaged_ = true;
                    damaged_at_ = SteadyClock::now();
                }
            } else if (ev.type == fixes_event_ + XFixesCursorNotify) {
                shape_due_ = true;
            } else if (ev.type == randr_event_ + RRScreenChangeNotify || ev.type == randr_event_ + RRNotify) {
                XRRUpdateConfiguration(&ev);
                layout_changed = true;
            }
        }
        if (layout_changed) {
            auto now = find_output(read_outputs(d, conn_.root()), rect_.name);
            if (!now || now->x != rect_.x || now->y != rect_.y || now->width != rect_.width ||
                now->height != rect_.height)
                return std::unexpected(std::string(pc::kLost));
        }
        if (shape_due_) {
            shape_due_ = false;
            if (XFixesCursorImage* img = XFixesGetCursorImage(d)) {
                if (img->width > 0 && img->height > 0 && img->width <= 256 && img->height <= 256) {
                    pc::PointerShape s;
                    s.hot_x = img->xhot;
                    s.hot_y = img->yhot;
                    s.sprite.width = img->width;
                    s.sprite.height = img->height;
                    s.sprite.hot_x = img->xhot;
                    s.sprite.hot_y = img->yhot;
                    s.sprite.rgba.resize(std::size_t{img->width} * img->height * 4);
                    for (std::size_t i = 0; i < std::size_t{img->width} * img->height; ++i) {
                        // Premultiplied ARGB in the low 32 bits of each long.
                        const auto v = static_cast<std::uint32_t>(img->pixels[i]);
                        s.sprite.rgba[i * 4 + 0] = static_cast<std::uint8_t>(v >> 16);
                        s.sprite.rgba[i * 4 + 1] = static_cast<std::uint8_t>(v >> 8);
                        s.sprite.rgba[i * 4 + 2] = static_cast<std::uint8_t>(v);
                        s.sprite.rgba[i * 4 + 3] = static_cast<std::uint8_t>(v >> 24);
                    }
                    hot_x_ = s.hot_x, hot_y_ = s.hot_y;
                    out.shape = std::move(s);
                }
                XFree(img);
            }
        }
        return {};
    }

    void read_pointer(pc::Acquired& out) {
        Display* d = conn_.get();
        Window root_back = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(d, conn_.root(), &root_back, &child, &rx, &ry, &wx, &wy, &mask)) return;
        const bool inside = rx >= rect_.x && ry >= rect_.y && rx < rect_.x + static_cast<int>(rect_.width) &&
                            ry < rect_.y + static_cast<int>(rect_.height);
        // The loop adds the hot spot back to find the tip.
        pc::PointerNews news{rx - rect_.x - hot_x_, ry - rect_.y - hot_y_, inside};
        if (!last_pointer_ || !(*last_pointer_ == news)) {
            last_pointer_ = news;
            out.pointer = news;
        }
    }

    Connection conn_;
    OutputRect rect_;
    std::chrono::nanoseconds period_{16'666'667};
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    Damage damage_ = 0;
    int damage_event_ = 0, damage_error_ = 0, fixes_event_ = 0, fixes_error_ = 0, randr_event_ = 0, randr_error_ = 0;
    bool damaged_ = false, shape_due_ = false;
    std::optional<SteadyClock::time_point> last_image_;
    SteadyClock::time_point damaged_at_{};
    std::int32_t hot_x_ = 0, hot_y_ = 0;
    std::optional<pc::PointerNews> last_pointer_;
};

}  // namespace

SteadyClock::time_point image_taken_at(std::optional<SteadyClock::time_point> last, SteadyClock::time_point damaged_at,
                                       SteadyClock::time_point now, std::chrono::nanoseconds period) {
    if (!last) return now;
    return std::min(now, std::max(*last + period, damaged_at));
}

struct X11CaptureBackend::Impl {
    Impl(std::string name, Connection c) : display_name(std::move(name)), query(std::move(c)) {}
    std::string display_name;
    mutable std::mutex mutex;
    Connection query;
    std::vector<OutputRect> outputs() const {
        std::lock_guard lock(mutex);
        if (query.lost()) return {};
        return read_outputs(query.get(), query.root());
    }
};

X11CaptureBackend::X11CaptureBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11CaptureBackend::~X11CaptureBackend() = default;

std::expected<std::shared_ptr<X11CaptureBackend>, std::string> X11CaptureBackend::connect(const std::string& display) {
    auto conn = Connection::open(display);
    if (!conn) return std::unexpected(conn.error().to_string());
    int ev = 0, err = 0;
    if (!XRRQueryExtension(conn->get(), &ev, &err)) return std::unexpected(std::string("the X server has no RandR"));
    auto impl = std::make_unique<Impl>(display, std::move(*conn));
    return std::shared_ptr<X11CaptureBackend>(new X11CaptureBackend(std::move(impl)));
}

pc::CaptureOpener X11CaptureBackend::opener() {
    const std::string name = impl_->display_name;
    return [name](std::optional<std::string_view> output) -> std::expected<std::unique_ptr<pc::CaptureSource>, std::string> {
        auto c = X11Capture::open(name, output);
        if (!c) return std::unexpected(c.error());
        return std::unique_ptr<pc::CaptureSource>(std::move(*c));
    };
}

std::optional<pv::DisplayMode> X11CaptureBackend::read_current(std::string_view name) const {
    const auto all = impl_->outputs();
    int px = 0, py = 0;
    if (auto p = find_output(all, std::nullopt)) px = p->x, py = p->y;
    for (const auto& r : all)
        if (r.name == name) return pv::DisplayMode{r.x - px, r.y - py, r.width, r.height};
    return std::nullopt;
}

std::vector<std::string> X11CaptureBackend::attached() const {
    std::vector<std::string> names;
    for (const auto& r : impl_->outputs()) names.push_back(r.name);
    return names;
}

}  // namespace quillomare::platform::linux::video::x11_capture

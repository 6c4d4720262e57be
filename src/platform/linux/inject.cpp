#include "platform/linux/inject.h"

#include "core/log.h"
#include "platform/linux/helper_records.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_keymap.h"
#include "platform/thread_name.h"
#include "platform/uia/uia_client.h"
#include "platform/uia/uia_places.h"

#include <X11/extensions/XTest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quillomare::platform::linux {

namespace {

using Kind = InjectRecord::Kind;
constexpr auto kLastPositionLife = std::chrono::milliseconds(300);

core::log::Logger inject_log() { return core::log::get("quillomare_platform::linux::inject"); }

int round_away_saturated(double v) {
    double r = std::round(v);  // halves away from zero
    if (!(r >= std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (!(r <= std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

int floor_saturated(double v) {
    double f = std::floor(v);
    if (f < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (f > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(f);
}

struct Batch {
    std::vector<InjectRecord> records;
    std::shared_ptr<std::promise<void>> delivered;  // set once the server has the batch
};

// Code points of a UTF-8 text; none when it is not valid UTF-8.
std::optional<std::u32string> code_points(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!n || i + n > s.size()) return std::nullopt;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t j = 1; j < n; ++j) {
            auto cc = static_cast<unsigned char>(s[i + j]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

std::optional<int> x_button_of(core::MouseButton b) {
    switch (b.tag) {
        case core::MouseButton::Left: return 1;
        case core::MouseButton::Middle: return 2;
        case core::MouseButton::Right: return 3;
        case core::MouseButton::Back: return 8;
        case core::MouseButton::Forward: return 9;
        case core::MouseButton::Other:
            if (b.number + 7 > 255 || b.number + 7 < 10) return std::nullopt;
            return b.number + 7;
    }
    return std::nullopt;
}

std::vector<InjectRecord> ScrollPlanner::plan(double dx, double dy) {
    std::vector<InjectRecord> out;
    int budget = kMaxNotches;
    auto axis = [&](double d, double& rest, int positive_button, int negative_button) {
        if (!std::isfinite(d) || d == 0) return;
        double notches = d / 15.0;
        if ((rest > 0 && notches < 0) || (rest < 0 && notches > 0)) rest = 0;
        rest += notches;
        double whole = std::trunc(rest);
        rest -= whole;
        int clicks = static_cast<int>(std::min(std::fabs(whole), static_cast<double>(budget)));
        budget -= clicks;
        int button = whole > 0 ? positive_button : negative_button;
        for (int i = 0; i < clicks; ++i) {
            out.push_back({Kind::Button, button, 0, true});
            out.push_back({Kind::Button, button, 0, false});
        }
    };
    axis(dy, rest_y_, 4, 5);
    axis(dx, rest_x_, 7, 6);
    return out;
}

struct Injector::Impl {
    std::shared_ptr<ScreenSource> screens;
    MonoClock clock;

    // Core side: what this object holds down and where it last put the pointer.
    std::mutex state_mutex;
    std::optional<input::Point> last_pos;
    std::chrono::steady_clock::time_point last_time{};
    std::map<std::uint32_t, std::uint8_t> held_keys;  // usage -> keycode pressed
    std::vector<core::MouseButton> held_buttons;
    ScrollPlanner scroll;

    // The keymap, replaced by the injection thread when the server's map changes.
    std::mutex keymap_mutex;
    std::shared_ptr<const Keymap> keymap;

    // The channel to the injection thread, which sleeps until a batch, the stop or
    // something from the server (an error, a new keyboard map) comes.
    std::mutex queue_mutex;
    std::deque<Batch> queue;
    bool stopping = false;
    bool running = false;
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread thread;
    // Pointer moves written to the server (or handed to the helper), counted by the thread.
    std::atomic<std::uint64_t> moves_done{0};

    ~Impl() {
        if (wake_fd >= 0) ::close(wake_fd);
    }
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    std::shared_ptr<const Keymap> current_keymap() {
        std::lock_guard lock(keymap_mutex);
        return keymap;
    }

    // Re-reading the map takes a dozen round trips, far more on a busy server: done while a
    // key is down, it holds back that key's release until the server autorepeats it.
    bool may_reread_keymap() {
        std::lock_guard state(state_mutex);
        if (!held_keys.empty()) return false;
        std::lock_guard q(queue_mutex);
        return queue.empty();
    }

    void send(std::vector<InjectRecord> records, std::shared_ptr<std::promise<void>> delivered = {}) {
        std::lock_guard lock(queue_mutex);
        if (!running) return;  // no injection thread: dropped
        queue.push_back({std::move(records), std::move(delivered)});
        wake();
    }

    void inject_abs(input::Point p) {
        last_pos = p;
        last_time = clock();
        send({{Kind::MotionAbs, floor_saturated(p.x), floor_saturated(p.y), false}});
    }

    void run(Connection conn) {
        platform::thread_name::set("quillomare-inject");
        Display* d = conn.get();
        XTestGrabControl(d, True);  // another client's server grab must not freeze us
        int xkb_base = select_keymap_changes(d);
        XFlush(d);
        bool warned_error = false;
        bool remap = false;
        const auto places = uia::system_places();
        uia::HelperPipeClient helper({places.secret(), places.socket()});
        for (;;) {
            std::optional<Batch> batch;
            bool idle = false;
            {
                std::lock_guard lock(queue_mutex);
                if (!queue.empty()) {
                    batch = std::move(queue.front());
                    queue.pop_front();
                } else if (stopping) {
                    break;
                } else {
                    idle = true;
                }
            }
            if (!conn.check_alive()) break;
            if (idle && XPending(d) == 0) {
                pollfd fds[2] = {{conn.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
                if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
                    std::uint64_t v;
                    [[maybe_unused]] auto n = ::read(wake_fd, &v, sizeof v);
                }
                continue;  // the batch or stop is taken above; the server's events below
            }
            // A verified administrator-prompt helper takes the batch; else it goes in here.
            const bool by_helper =
                batch && !batch->records.empty() && helper.ready() && helper.send(helper_records(batch->records));
            if (batch && !by_helper) {
                for (const auto& r : batch->records) {
                    switch (r.kind) {
                        case Kind::MotionAbs: XTestFakeMotionEvent(d, -1, r.a, r.b, CurrentTime); break;
                        case Kind::MotionRel: XTestFakeRelativeMotionEvent(d, r.a, r.b, CurrentTime); break;
                        case Kind::Button: XTestFakeButtonEvent(d, static_cast<unsigned>(r.a), r.press, CurrentTime); break;
                        case Kind::Key: XTestFakeKeyEvent(d, static_cast<unsigned>(r.a), r.press, CurrentTime); break;
                    }
                }
                if (batch->delivered) XSync(d, False); else XFlush(d);
            }
            if (batch) {
                const auto moves = std::ranges::count_if(batch->records, [](const InjectRecord& r) {
                    return r.kind == Kind::MotionAbs || r.kind == Kind::MotionRel;
                });
                if (moves) moves_done.fetch_add(static_cast<std::uint64_t>(moves), std::memory_order_release);
            }
            if (auto e = take_x_error(); e && !warned_error) {
                inject_log()->warn("injection refused by the X server: {}", x_error_text(d, *e));
                warned_error = true;
            }
            while (!conn.lost() && XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (is_keymap_change(ev, xkb_base)) remap = true;
            }
            if (remap && may_reread_keymap()) {
                remap = false;
                if (auto km = Keymap::load(d)) {
                    std::lock_guard lock(keymap_mutex);
                    keymap = std::shared_ptr<const Keymap>(std::move(*km));
                }
            }
            if (batch && batch->delivered) batch->delivered->set_value();
            if (conn.lost()) break;
        }
        if (conn.lost()) inject_log()->warn("injection stopped: the X server connection is lost");
        std::lock_guard lock(queue_mutex);
        running = false;
        for (auto& b : queue)
            if (b.delivered) b.delivered->set_value();
        queue.clear();
    }
};

Injector::Injector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Injector::~Injector() {
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->stopping = true;
        impl_->wake();
    }
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::expected<std::shared_ptr<Injector>, input::PlatformError> Injector::create(const std::string& display,
                                                                               std::shared_ptr<ScreenSource> screens,
                                                                               MonoClock clock) {
    auto conn = Connection::open(display);
    if (!conn) return std::unexpected(conn.error());
    int ev, err, major, minor;
    if (!XTestQueryExtension(conn->get(), &ev, &err, &major, &minor))
        return std::unexpected(
            input::PlatformError{input::PlatformError::Kind::Unsupported, "the X server has no XTEST extension"});
    auto km = Keymap::load(conn->get());
    if (!km) return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, km.error()});

    auto impl = std::make_unique<Impl>();
    impl->screens = std::move(screens);
    impl->clock = clock ? std::move(clock) : MonoClock([] { return std::chrono::steady_clock::now(); });
    impl->keymap = std::shared_ptr<const Keymap>(std::move(*km));
    std::shared_ptr<Injector> self(new Injector(std::move(impl)));
    Impl* raw = self->impl_.get();
    try {
        raw->running = true;
        raw->thread = std::thread([raw, c = std::move(*conn)]() mutable { raw->run(std::move(c)); });
    } catch (const std::system_error& e) {
        raw->running = false;
        inject_log()->error("could not spawn the injection thread: {}", e.what());
    }
    return self;
}

std::uint64_t Injector::pointer_moves_done() const { return impl_->moves_done.load(std::memory_order_acquire); }

std::optional<input::Point> Injector::known_position() const {
    std::lock_guard lock(impl_->state_mutex);
    if (impl_->last_pos && impl_->clock() - impl_->last_time <= kLastPositionLife) return impl_->last_pos;
    return std::nullopt;
}

bool Injector::wait_delivered(std::chrono::milliseconds timeout) {
    auto p = std::make_shared<std::promise<void>>();
    auto f = p->get_future();
    {
        std::lock_guard lock(impl_->queue_mutex);
        if (!impl_->running) return false;
        impl_->queue.push_back({{}, p});
        impl_->wake();
    }
    return f.wait_for(timeout) == std::future_status::ready;
}

input::Result Injector::move_to(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    auto desktop = impl_->screens->desktop();
    if (!desktop || desktop->width <= 0 || desktop->height <= 0) return {};
    auto monitors = impl_->screens->screen_rects();
    std::span<const input::ScreenRect> ms;
    if (monitors) ms = *monitors;
    std::lock_guard lock(impl_->state_mutex);
    impl_->inject_abs(clamp_to_monitors({x, y}, *desktop, ms));
    return {};
}

input::Result Injector::move_by(double dx, double dy) {
    if (!std::isfinite(dx) || !std::isfinite(dy)) return {};
    auto desktop = impl_->screens->desktop();
    std::optional<input::Point> from;
    {
        std::lock_guard lock(impl_->state_mutex);
        if (impl_->last_pos && impl_->clock() - impl_->last_time <= kLastPositionLife) from = impl_->last_pos;
    }
    if (!from)
        if (auto c = impl_->screens->cursor_pos()) from = *c;
    std::lock_guard lock(impl_->state_mutex);
    if (!from || !desktop || desktop->width <= 0 || desktop->height <= 0) {
        impl_->send({{Kind::MotionRel, round_away_saturated(dx), round_away_saturated(dy), false}});
        return {};
    }
    auto monitors = impl_->screens->screen_rects();
    std::span<const input::ScreenRect> ms;
    if (monitors) ms = *monitors;
    impl_->inject_abs(clamp_to_monitors({from->x + dx, from->y + dy}, *desktop, ms));
    return {};
}

input::Result Injector::button(core::MouseButton button, bool pressed) {
    auto xb = x_button_of(button);
    if (!xb) {
        inject_log()->debug("unmapped mouse button — dropped number={}", button.number);
        return {};
    }
    std::lock_guard lock(impl_->state_mutex);
    auto& held = impl_->held_buttons;
    auto it = std::find(held.begin(), held.end(), button);
    if (pressed && it == held.end()) held.push_back(button);
    if (!pressed && it != held.end()) held.erase(it);
    impl_->send({{Kind::Button, *xb, 0, pressed}});
    return {};
}

input::Result Injector::scroll(double dx, double dy) {
    std::lock_guard lock(impl_->state_mutex);
    auto records = impl_->scroll.plan(dx, dy);
    if (!records.empty()) impl_->send(std::move(records));
    return {};
}

input::Result Injector::key(std::uint32_t usage, std::uint8_t, bool pressed) {
    std::lock_guard lock(impl_->state_mutex);
    auto& held = impl_->held_keys;
    std::optional<std::uint8_t> kc;
    if (auto it = held.find(usage); !pressed && it != held.end()) {
        kc = it->second;  // release the key that was pressed, even if the map changed since
        held.erase(it);
    } else {
        kc = impl_->current_keymap()->table().keycode(usage);
        if (!kc) {
            inject_log()->debug("unmapped HID usage — key dropped keycode={}", usage);
            return {};
        }
        if (pressed) held[usage] = *kc;
    }
    impl_->send({{Kind::Key, *kc, 0, pressed}});
    return {};
}

input::Result Injector::text(const std::string& text) {
    auto cps = code_points(text);
    if (!cps) return std::unexpected(input::PlatformError{input::PlatformError::Kind::Api, "text is not valid UTF-8"});
    auto km = impl_->current_keymap();
    std::vector<InjectRecord> records;
    for (char32_t cp : *cps) {
        auto k = km->key_for(cp);
        if (!k)
            return std::unexpected(input::PlatformError{
                input::PlatformError::Kind::Api,
                fmt::format("no key of the current layout types U+{:04X}", static_cast<std::uint32_t>(cp))});
        for (auto m : k->modifier_keycodes) records.push_back({Kind::Key, m, 0, true});
        records.push_back({Kind::Key, k->keycode, 0, true});
        records.push_back({Kind::Key, k->keycode, 0, false});
        for (auto m = k->modifier_keycodes.rbegin(); m != k->modifier_keycodes.rend(); ++m)
            records.push_back({Kind::Key, *m, 0, false});
    }
    std::lock_guard lock(impl_->state_mutex);
    if (!records.empty()) impl_->send(std::move(records));
    return {};
}

input::Result Injector::release_held() {
    std::lock_guard lock(impl_->state_mutex);
    for (const auto& [usage, kc] : std::exchange(impl_->held_keys, {})) impl_->send({{Kind::Key, kc, 0, false}});
    for (const auto& b : std::exchange(impl_->held_buttons, {}))
        if (auto xb = x_button_of(b)) impl_->send({{Kind::Button, *xb, 0, false}});
    return {};
}

input::Result Injector::release_held_keep_drag() {
    std::lock_guard lock(impl_->state_mutex);
    for (const auto& [usage, kc] : std::exchange(impl_->held_keys, {})) impl_->send({{Kind::Key, kc, 0, false}});
    for (const auto& b : std::exchange(impl_->held_buttons, {})) {
        if (b == core::MouseButton::Left) {
            impl_->held_buttons.push_back(b);  // a drag in progress goes on
            continue;
        }
        if (auto xb = x_button_of(b)) impl_->send({{Kind::Button, *xb, 0, false}});
    }
    return {};
}

}  // namespace quillomare::platform::linux

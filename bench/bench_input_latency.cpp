// Input sharing end to end on two private Xvfb servers in one process: the X11 backend of
// each computer, two real cores and the loopback session between them. A person at Alpha
// is XTest on Alpha's display; what arrives is seen by a window on Bravo's display, as a
// program there would see it.
//
//   keys:   an XTest key press (and its release) at Alpha → the KeyPress (KeyRelease) in the
//           window at Bravo, one key at a time;
//   motion: XTest relative moves of 1 px at Alpha, one about every millisecond → the first
//           MotionNotify at Bravo that includes each of them, with the default flush interval;
//           and single moves after a pause.
//
// Each computer's core and session run on a runtime of its own, as in the program (one thread
// for the core and its sessions, one for the network services, a blocking pool).
//
// The raw variants replace the cores and the session by a plain TCP socket over loopback:
// Alpha's capture sink writes each event to it and a reader injects it at Bravo at once.
//
// Stage stamps split each key and each single move into: XTest at Alpha → Alpha's hook
// thread hands the event on ("capture"), → Bravo's injector is called ("carry": Alpha's
// core, the session both ways and Bravo's core, or the raw socket), → the window at Bravo
// reads the event ("inject": the injection thread, the X server and the window's client).
// Of the carry, "queries" is the time the cores spent asking their X servers where the
// cursor is and what the screens are. The carry of the cores is split further by the core
// handlers' own stamps: "hop" from Alpha's hook thread to its core's capture handler, "send"
// that handler's run (which writes the packet to the socket), "wire" from its end to Bravo's
// core handing the packet to its handler (Bravo's socket, session and wake-up included), and
// "apply" from there to Bravo's injector call.

#include <benchmark/benchmark.h>

#include "app/config_store.h"  // first: it names quillomare::core as core::

#include "../tests/support/xvfb.h"
#include "app/core/base/state.h"
#include "app/core/loop/startup.h"
#include "app/harness/computers.h"
#include "core/log.h"
#include "platform/linux/input_objects.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace quillomare;
using namespace std::chrono_literals;
namespace core_ns = quillomare::app::core;
namespace qt = quillomare::testing;
namespace qc = quillomare::core;
namespace pi = quillomare::platform::input;
namespace ev = pi::input_event;
using Clock = std::chrono::steady_clock;

constexpr int screen_w = 1280, screen_h = 800;
constexpr unsigned key_a = 38;  // 'a' under the evdev rules both servers use

void quiet() {
    qc::log::set_filter([](std::string_view) { return qc::log::Level::warn; });
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(benchmark::State& state, const std::string& what, std::vector<double> v, std::size_t expected) {
    std::sort(v.begin(), v.end());
    auto pct = [&](double p) { return v.empty() ? 0.0 : v[static_cast<std::size_t>(p * double(v.size() - 1))]; };
    state.counters[what + "_p50_ms"] = pct(0.5);
    state.counters[what + "_p99_ms"] = pct(0.99);
    state.counters[what + "_max_ms"] = pct(1.0);
    if (v.size() != expected) state.counters[what + "_missing"] = static_cast<double>(expected - v.size());
}

// A window over Bravo's whole screen holding the focus; every key and motion event it gets,
// stamped when the client reads it.
class Watcher {
public:
    struct Seen {
        int type;
        unsigned keycode;
        int x;
        Clock::time_point at;
    };

    explicit Watcher(const std::string& display)
        : d_(XOpenDisplay(display.c_str())), query_(XOpenDisplay(display.c_str())) {
        if (!d_ || !query_) return;
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | KeyReleaseMask | PointerMotionMask | StructureNotifyMask;
        w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, screen_w, screen_h, 0, CopyFromParent, InputOnly,
                           CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(d_, w_);
        XEvent e;
        do XNextEvent(d_, &e);
        while (e.type != MapNotify);
        XSetInputFocus(d_, w_, RevertToPointerRoot, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
        if (query_) XCloseDisplay(query_);
    }
    bool ok() const { return d_ && query_; }

    int pointer_x() {
        Window root, child;
        int rx = 0, ry, wx, wy;
        unsigned mask;
        XQueryPointer(query_, DefaultRootWindow(query_), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return rx;
    }

    std::size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    // Waits until more than `n` events were seen; the one at index n.
    std::optional<Seen> wait_past(std::size_t n, std::chrono::milliseconds limit = 1s) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, limit, [&] { return seen_.size() > n; })) return std::nullopt;
        return seen_[n];
    }
    std::vector<Seen> since(std::size_t n) {
        std::lock_guard lock(mutex_);
        return {seen_.begin() + static_cast<std::ptrdiff_t>(std::min(n, seen_.size())), seen_.end()};
    }

private:
    void run() {
        const int fd = ConnectionNumber(d_);
        while (!stop_) {
            while (XPending(d_)) {
                XEvent e;
                XNextEvent(d_, &e);
                const auto at = Clock::now();
                if (e.type != KeyPress && e.type != KeyRelease && e.type != MotionNotify) continue;
                Seen s{e.type, e.type == MotionNotify ? 0u : e.xkey.keycode,
                       e.type == MotionNotify ? e.xmotion.x_root : 0, at};
                {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(s);
                }
                cv_.notify_all();
            }
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
        }
    }

    Display* d_;
    Display* query_;
    Window w_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> seen_;
};

// The person at Alpha.
struct Hand {
    Display* d;
    explicit Hand(const std::string& display) : d(XOpenDisplay(display.c_str())) {}
    ~Hand() {
        if (d) XCloseDisplay(d);
    }
    Clock::time_point key(bool down) {
        XTestFakeKeyEvent(d, key_a, down, CurrentTime);
        XFlush(d);
        return Clock::now();
    }
    Clock::time_point move_by(int dx) {
        XTestFakeRelativeMotionEvent(d, dx, 0, CurrentTime);
        XFlush(d);
        return Clock::now();
    }
    void move_to(int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XFlush(d);
    }
};

// When events left Alpha's hook thread and when Bravo's injector was called, by kind.
class Stamps {
public:
    enum Kind { motion, key_down, key_up };
    void note(Kind k) {
        const auto at = Clock::now();
        std::lock_guard lock(mutex_);
        stamps_[k].push_back(at);
    }
    void note_captured(const pi::CaptureEvent& e) {
        if (auto k = kind_of(e)) note(*k);
    }
    static std::optional<Kind> kind_of(const pi::CaptureEvent& e) {
        const auto* input = std::get_if<pi::capture_event::Input>(&e);
        if (!input) return std::nullopt;
        if (std::holds_alternative<ev::Motion>(input->event)) return motion;
        if (const auto* k = std::get_if<ev::Key>(&input->event)) return k->pressed ? key_down : key_up;
        if (std::holds_alternative<ev::Text>(input->event)) return key_down;
        return std::nullopt;
    }
    static std::optional<Kind> kind_of(const qc::Packet& p) {
        if (p.get_if<qc::packet::MouseMove>()) return motion;
        if (p.get_if<qc::packet::KeyDown>() || p.get_if<qc::packet::KeyText>()) return key_down;
        if (p.get_if<qc::packet::KeyUp>()) return key_up;
        return std::nullopt;
    }
    // The first stamp of that kind at or after `from`.
    std::optional<Clock::time_point> first_after(Kind k, Clock::time_point from) {
        std::lock_guard lock(mutex_);
        const auto& v = stamps_[k];
        auto it = std::lower_bound(v.begin(), v.end(), from);
        if (it == v.end()) return std::nullopt;
        return *it;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> stamps_[3];
};

// The X round trips of the cores: when each of their cursor and screen queries began and ended.
class Queries {
public:
    void note(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        spans_.emplace_back(from, to);
    }
    // The time spent in queries that lie within [from, to].
    double within_ms(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex_);
        Clock::duration sum{};
        for (const auto& [a, b] : spans_)
            if (a >= from && b <= to) sum += b - a;
        return ms(sum);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans_;
};

struct Stages {
    std::shared_ptr<Stamps> captured = std::make_shared<Stamps>(), injected = std::make_shared<Stamps>();
    std::shared_ptr<Queries> queries = std::make_shared<Queries>();
    // The cores' handlers: Alpha's capture handler begins and ends, Bravo's packet handler begins.
    std::shared_ptr<Stamps> a_core_in = std::make_shared<Stamps>(), a_core_out = std::make_shared<Stamps>(),
                            b_core_in = std::make_shared<Stamps>();
};

// Alpha's capture handler, stamped as it begins and ends.
void tap_capture_handler(core_ns::startup::Handlers& h, const Stages& st) {
    h.capture = [real = core_ns::startup::default_handlers().capture, in = st.a_core_in,
                 out = st.a_core_out](core_ns::CoreState& s, pi::CaptureEvent e) -> asio::awaitable<void> {
        const auto kind = Stamps::kind_of(e);
        if (kind) in->note(*kind);
        co_await real(s, std::move(e));
        if (kind) out->note(*kind);
    };
}

// Bravo's handlers of peer packets (moves come summed through `inbound`), stamped as they begin.
void tap_packet_handlers(core_ns::startup::Handlers& h, const Stages& st) {
    h.event = [real = core_ns::startup::default_handlers().event,
               in = st.b_core_in](core_ns::CoreState& s, core_ns::events::CoreEvent e) -> asio::awaitable<void> {
        if (const auto* pp = e.get_if<core_ns::events::PeerPacket>())
            if (auto kind = Stamps::kind_of(pp->packet)) in->note(*kind);
        co_await real(s, std::move(e));
    };
    h.inbound = [real = core_ns::startup::default_handlers().inbound,
                 in = st.b_core_in](core_ns::CoreState& s, qc::Uuid peer, qc::Packet p) -> asio::awaitable<void> {
        if (auto kind = Stamps::kind_of(p)) in->note(*kind);
        co_await real(s, peer, std::move(p));
    };
}

// A computer's screens as its core sees them, each query timed.
class TapScreens final : public pi::ScreenSource {
public:
    TapScreens(std::shared_ptr<pi::ScreenSource> in, std::shared_ptr<Queries> q) : in_(std::move(in)), q_(std::move(q)) {}
    std::expected<std::vector<pi::ScreenRect>, pi::PlatformError> screen_rects() const override {
        const auto from = Clock::now();
        auto r = in_->screen_rects();
        q_->note(from, Clock::now());
        return r;
    }
    std::expected<pi::Point, pi::PlatformError> cursor_pos() const override {
        const auto from = Clock::now();
        auto r = in_->cursor_pos();
        q_->note(from, Clock::now());
        return r;
    }
    std::optional<qc::DisplayMode> primary_mode() const override { return in_->primary_mode(); }

private:
    std::shared_ptr<pi::ScreenSource> in_;
    std::shared_ptr<Queries> q_;
};

// Alpha's capture with its sink stamped on the hook thread.
class TapCapture final : public pi::InputCapture {
public:
    TapCapture(std::shared_ptr<pi::InputCapture> in, std::shared_ptr<Stamps> s) : in_(std::move(in)), s_(std::move(s)) {}
    pi::Result start_capture(pi::CaptureSink sink) override {
        return in_->start_capture([s = s_, sink = std::move(sink)](pi::CaptureEvent e) {
            s->note_captured(e);
            sink(std::move(e));
        });
    }
    pi::Result stop_capture() override { return in_->stop_capture(); }
    pi::Result stop_capture_at(std::optional<pi::Point> at) override { return in_->stop_capture_at(at); }
    bool uses_edge_barriers() const override { return in_->uses_edge_barriers(); }
    pi::Result arm_edges(std::vector<qc::Edge> e, pi::CaptureSink sink) override { return in_->arm_edges(std::move(e), std::move(sink)); }
    pi::Result set_hotkeys(std::optional<pi::CaptureSink> sink) override { return in_->set_hotkeys(std::move(sink)); }
    bool supports_keyboard_follow() const override { return in_->supports_keyboard_follow(); }
    bool modifier_state() const override { return in_->modifier_state(); }
    pi::Result set_keyboard_forward(std::optional<pi::CaptureSink> sink) override { return in_->set_keyboard_forward(std::move(sink)); }
    bool reaches_elevated() const override { return in_->reaches_elevated(); }
    std::string elevated_input_note() const override { return in_->elevated_input_note(); }
    bool left_button_down() const override { return in_->left_button_down(); }
    std::optional<bool> left_button_state() const override { return in_->left_button_state(); }
    std::optional<pi::HarvestedDrag> detect_drag_at_crossing() override { return in_->detect_drag_at_crossing(); }
    void cancel_local_drag() override { in_->cancel_local_drag(); }
    void before_remote_left_press() override { in_->before_remote_left_press(); }
    void set_live_edges(std::vector<qc::Edge> e) override { in_->set_live_edges(std::move(e)); }
    bool watch_pointer(pi::CaptureSink sink) override { return in_->watch_pointer(std::move(sink)); }
    bool defer_crossing_back(pi::Point p) override { return in_->defer_crossing_back(p); }
    void set_hide_remote_cursor(bool h) override { in_->set_hide_remote_cursor(h); }
    pi::Result start_native_drag(std::vector<pi::NativeDragItem> items, std::shared_ptr<pi::DragFetch> f) override {
        return in_->start_native_drag(std::move(items), std::move(f));
    }
    pi::Result native_drop_of_paths() override { return in_->native_drop_of_paths(); }
    void cancel_native_drag() override { in_->cancel_native_drag(); }
    std::optional<pi::NativeDragOutcome> take_native_drag_outcome() override { return in_->take_native_drag_outcome(); }
    std::uint8_t native_drop_effect() const override { return in_->native_drop_effect(); }
    bool native_drag_live() const override { return in_->native_drag_live(); }
    std::optional<std::chrono::milliseconds> since_last_key() const override { return in_->since_last_key(); }
    std::optional<std::chrono::milliseconds> since_last_physical_mouse() const override { return in_->since_last_physical_mouse(); }
    std::optional<pi::HookStats> hook_stats() const override { return in_->hook_stats(); }

private:
    std::shared_ptr<pi::InputCapture> in_;
    std::shared_ptr<Stamps> s_;
};

// Bravo's injector, stamped when its core calls it.
class TapInjector final : public pi::Injector {
public:
    TapInjector(std::shared_ptr<pi::Injector> in, std::shared_ptr<Stamps> s) : in_(std::move(in)), s_(std::move(s)) {}
    pi::Result move_by(double dx, double dy) override {
        s_->note(Stamps::motion);
        return in_->move_by(dx, dy);
    }
    pi::Result move_to(double x, double y) override { return in_->move_to(x, y); }
    pi::Result button(qc::MouseButton b, bool pressed) override { return in_->button(b, pressed); }
    pi::Result scroll(double dx, double dy) override { return in_->scroll(dx, dy); }
    pi::Result key(std::uint32_t usage, std::uint8_t mods, bool pressed) override {
        s_->note(pressed ? Stamps::key_down : Stamps::key_up);
        return in_->key(usage, mods, pressed);
    }
    pi::Result text(const std::string& t) override {
        s_->note(Stamps::key_down);
        return in_->text(t);
    }
    bool guards_stuck_keys() const override { return in_->guards_stuck_keys(); }
    pi::Result release_held() override { return in_->release_held(); }
    pi::Result release_held_keep_drag() override { return in_->release_held_keep_drag(); }
    void begin_controlled() override { in_->begin_controlled(); }
    std::uint64_t pointer_moves_done() const override { return in_->pointer_moves_done(); }
    std::optional<pi::Point> known_position() const override { return in_->known_position(); }

private:
    std::shared_ptr<pi::Injector> in_;
    std::shared_ptr<Stamps> s_;
};

struct Figures {
    std::vector<double> press, release, stream, single;
    std::size_t presses = 0, stream_moves = 0, singles = 0;
    // Per stage, for key presses and releases together and for single moves.
    std::vector<double> key_capture, key_carry, key_inject, single_capture, single_carry, single_inject;
    // Of the carry, the time the cores spent in X queries (cursor, screens).
    std::vector<double> key_queries, single_queries;
    // Of the carry through the cores: hop, send, wire and apply (see the top of this file).
    struct CoreSplit {
        std::vector<double> hop, send, wire, apply;
    } key_cores, single_cores;
    Stages* stages = nullptr;

    // The stages of one event sent at `sent` and seen at `seen`.
    void split(Stamps::Kind kind, Clock::time_point sent, Clock::time_point seen, std::vector<double>& capture,
               std::vector<double>& carry, std::vector<double>& inject, std::vector<double>& queries,
               CoreSplit& cores) const {
        if (!stages) return;
        auto c = stages->captured->first_after(kind, sent);
        if (!c) return;
        auto i = stages->injected->first_after(kind, *c);
        if (!i || *i > seen) return;
        capture.push_back(ms(*c - sent));
        carry.push_back(ms(*i - *c));
        inject.push_back(ms(seen - *i));
        queries.push_back(stages->queries->within_ms(*c, *i));
        auto a_in = stages->a_core_in->first_after(kind, *c);
        if (!a_in || *a_in > *i) return;
        auto a_out = stages->a_core_out->first_after(kind, *a_in);
        if (!a_out || *a_out > *i) return;
        auto b_in = stages->b_core_in->first_after(kind, *a_out);
        if (!b_in || *b_in > *i) return;
        cores.hop.push_back(ms(*a_in - *c));
        cores.send.push_back(ms(*a_out - *a_in));
        cores.wire.push_back(ms(*b_in - *a_out));
        cores.apply.push_back(ms(*i - *b_in));
    }
};

// Keys one at a time, a few milliseconds apart (the server's key repeat never starts).
void measure_keys(Hand& hand, Watcher& bravo, Figures& f, int count) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gap_us(2000, 4000);
    f.presses = static_cast<std::size_t>(count);
    for (int i = 0; i < count; ++i) {
        for (const bool down : {true, false}) {
            const auto n = bravo.count();
            const auto sent = hand.key(down);
            for (std::size_t k = n;; ++k) {
                auto seen = bravo.wait_past(k);
                if (!seen) break;
                if (seen->type == (down ? KeyPress : KeyRelease) && seen->keycode == key_a) {
                    (down ? f.press : f.release).push_back(ms(seen->at - sent));
                    f.split(down ? Stamps::key_down : Stamps::key_up, sent, seen->at, f.key_capture, f.key_carry,
                            f.key_inject, f.key_queries, f.key_cores);
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
        }
    }
}

// Runs of 1 px moves, alternately right and left, about 1000 a second with some jitter so
// that they fall at every phase of the flush; then single moves after a pause.
void measure_motion(Hand& hand, Watcher& bravo, Figures& f, int runs, int per_run, int singles) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> jitter_us(-300, 300);
    for (int r = 0; r < runs; ++r) {
        const int dir = (r % 2 == 0) ? 1 : -1;
        std::this_thread::sleep_for(60ms);
        const auto first = bravo.count();
        const int x0 = bravo.pointer_x();
        std::vector<Clock::time_point> sent(static_cast<std::size_t>(per_run));
        auto next = Clock::now();
        for (int i = 0; i < per_run; ++i) {
            std::this_thread::sleep_until(next);
            sent[static_cast<std::size_t>(i)] = hand.move_by(dir);
            next += std::chrono::microseconds(1000 + jitter_us(rng));
        }
        // Until the pointer got to the end of the run (a stalled machine may take a while):
        // a move still missing then was lost.
        const auto until = Clock::now() + 2s;
        while (bravo.pointer_x() != x0 + dir * per_run && Clock::now() < until) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);
        const auto seen = bravo.since(first);
        // Each move counts as arrived with the first event that reaches its position.
        std::size_t k = 0;
        for (const auto& s : seen) {
            if (s.type != MotionNotify) continue;
            const int done = (s.x - x0) * dir;
            while (k < sent.size() && static_cast<int>(k) < done) f.stream.push_back(ms(s.at - sent[k++]));
        }
        f.stream_moves += sent.size();
    }
    for (int i = 0; i < singles; ++i) {
        std::this_thread::sleep_for(15ms);
        const auto n = bravo.count();
        const auto sent = hand.move_by(i % 2 == 0 ? 1 : -1);
        for (std::size_t k = n;; ++k) {
            auto seen = bravo.wait_past(k);
            if (!seen) break;
            if (seen->type == MotionNotify) {
                f.single.push_back(ms(seen->at - sent));
                f.split(Stamps::motion, sent, seen->at, f.single_capture, f.single_carry, f.single_inject,
                        f.single_queries, f.single_cores);
                break;
            }
        }
        ++f.singles;
    }
}

void put_figures(benchmark::State& state, const Figures& f) {
    report(state, "key_press", f.press, f.presses);
    report(state, "key_release", f.release, f.presses);
    report(state, "motion_stream", f.stream, f.stream_moves);
    report(state, "motion_single", f.single, f.singles);
    // Medians of the stages (p50 of each stage on its own).
    auto p50 = [](std::vector<double> v) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["key_capture_p50_ms"] = p50(f.key_capture);
    state.counters["key_carry_p50_ms"] = p50(f.key_carry);
    state.counters["key_inject_p50_ms"] = p50(f.key_inject);
    state.counters["single_capture_p50_ms"] = p50(f.single_capture);
    state.counters["single_carry_p50_ms"] = p50(f.single_carry);
    state.counters["single_inject_p50_ms"] = p50(f.single_inject);
    state.counters["key_queries_p50_ms"] = p50(f.key_queries);
    state.counters["single_queries_p50_ms"] = p50(f.single_queries);
    for (const auto& [name, split] : {std::pair{"key", &f.key_cores}, std::pair{"single", &f.single_cores}}) {
        if (split->hop.empty()) continue;
        const std::string n(name);
        state.counters[n + "_hop_p50_ms"] = p50(split->hop);
        state.counters[n + "_send_p50_ms"] = p50(split->send);
        state.counters[n + "_wire_p50_ms"] = p50(split->wire);
        state.counters[n + "_apply_p50_ms"] = p50(split->apply);
    }
}

struct Desktops {
    std::unique_ptr<qt::Xvfb> alpha_x, bravo_x;
    platform::linux::InputObjects alpha, bravo;
    static std::optional<Desktops> open(benchmark::State& state) {
        Desktops d;
        const std::string screen = std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24";
        d.alpha_x = qt::Xvfb::start(screen);
        d.bravo_x = qt::Xvfb::start(screen);
        if (!d.alpha_x || !d.bravo_x) {
            state.SkipWithError("Xvfb is not installed");
            return std::nullopt;
        }
        auto a = platform::linux::create_input_objects(d.alpha_x->display());
        auto b = platform::linux::create_input_objects(d.bravo_x->display());
        if (!a || !b) {
            state.SkipWithError("the X11 input objects could not be made");
            return std::nullopt;
        }
        d.alpha = *a;
        d.bravo = *b;
        return d;
    }
};

core_ns::PlatformObjects objects(const platform::linux::InputObjects& o, Stages& stages) {
    return core_ns::PlatformObjects{std::make_shared<TapCapture>(o.capture, stages.captured),
                                    std::make_shared<TapInjector>(o.injector, stages.injected),
                                    std::make_shared<TapScreens>(o.screens, stages.queries)};
}

void BM_CoresOverSession(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        auto desk = Desktops::open(state);
        if (!desk) return;
        qt::Harness h;
        Stages stages;
        auto a = qt::computer(h, "Alpha", [&](qt::CoreOptions& o) {
            o.manual_clock = false;
            o.own_runtime = true;
            o.desktop = objects(desk->alpha, stages);
            tap_capture_handler(o.handlers, stages);
        });
        auto b = qt::computer(h, "Bravo", [&](qt::CoreOptions& o) {
            o.manual_clock = false;
            o.own_runtime = true;
            o.desktop = objects(desk->bravo, stages);
            tap_packet_handlers(o.handlers, stages);
        });
        qt::pair(h, a, b);
        a.arrange({{a.party.uuid, {0, 0, screen_w, screen_h}}, {b.party.uuid, {screen_w, 0, screen_w, screen_h}}});
        a.run([peer = b.party.uuid](core_ns::CoreState& s) -> asio::awaitable<void> {
            qc::DeviceSettings unit;
            unit.pointer_gain = unit.pointer_accel = 1.0;
            s.settings.devices[peer.to_string()] = unit;
            co_return;
        });
        Watcher bravo(desk->bravo_x->display());
        Hand hand(desk->alpha_x->display());
        if (!bravo.ok() || !hand.d) return state.SkipWithError("no X connection");
        hand.move_to(screen_w / 2, screen_h / 2);
        std::this_thread::sleep_for(100ms);
        hand.move_by(screen_w);
        if (!qt::eventually([&] { return a.controlled_peer() == b.party.uuid; }, 3s))
            return state.SkipWithError("Alpha did not take control of Bravo at the edge");
        std::this_thread::sleep_for(100ms);
        // Bravo's pointer now sits 12 px inside its left edge: the runs go right first.
        Figures f;
        f.stages = &stages;
        measure_keys(hand, bravo, f, 300);
        measure_motion(hand, bravo, f, 6, 400, 200);
        put_figures(state, f);
        state.counters["flush_interval_ms"] =
            a.read<double>([](core_ns::CoreState& s) { return ms(s.input.motion.interval); });
        (void)desk->alpha.capture->stop_capture();
    }
}
BENCHMARK(BM_CoresOverSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One captured event on the raw link: kind, usage or delta.
struct Record {
    std::int32_t kind;  // 0 motion, 1 key down, 2 key up
    std::int32_t value;
};

void BM_RawTcpSocket(benchmark::State& state) {
    quiet();
    for (auto _ : state) {
        auto desk = Desktops::open(state);
        if (!desk) return;
        asio::io_context io;
        asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        asio::ip::tcp::socket out(io), in(io);
        out.connect(acceptor.local_endpoint());
        acceptor.accept(in);
        out.set_option(asio::ip::tcp::no_delay(true));
        in.set_option(asio::ip::tcp::no_delay(true));
        std::mutex out_mutex;
        Stages stages;
        auto sink = [&](pi::CaptureEvent e) {
            stages.captured->note_captured(e);
            const auto* input = std::get_if<pi::capture_event::Input>(&e);
            if (!input) return;
            Record r{-1, 0};
            if (const auto* m = std::get_if<ev::Motion>(&input->event)) r = {0, static_cast<std::int32_t>(m->dx)};
            else if (const auto* k = std::get_if<ev::Key>(&input->event)) r = {k->pressed ? 1 : 2, static_cast<std::int32_t>(k->usage)};
            else if (const auto* t = std::get_if<ev::Text>(&input->event)) r = {1, static_cast<std::int32_t>(t->usage)};
            if (r.kind < 0) return;
            std::lock_guard lock(out_mutex);
            asio::error_code ec;
            asio::write(out, asio::buffer(&r, sizeof r), ec);
        };
        std::thread reader([&] {
            Record r;
            asio::error_code ec;
            auto& inj = *desk->bravo.injector;
            while (asio::read(in, asio::buffer(&r, sizeof r), ec) == sizeof r) {
                if (r.kind == 0) {
                    stages.injected->note(Stamps::motion);
                    (void)inj.move_by(r.value, 0);
                } else {
                    stages.injected->note(r.kind == 1 ? Stamps::key_down : Stamps::key_up);
                    (void)inj.key(static_cast<std::uint32_t>(r.value), 0, r.kind == 1);
                }
            }
        });
        Watcher bravo(desk->bravo_x->display());
        Hand hand(desk->alpha_x->display());
        if (!bravo.ok() || !hand.d) {
            state.SkipWithError("no X connection");
        } else if (auto started = desk->alpha.capture->start_capture(sink); !started) {
            state.SkipWithError(started.error().to_string().c_str());
        } else {
            (void)desk->bravo.injector->move_to(12, screen_h / 2);
            std::this_thread::sleep_for(100ms);
            Figures f;
            f.stages = &stages;
            measure_keys(hand, bravo, f, 300);
            measure_motion(hand, bravo, f, 6, 400, 200);
            put_figures(state, f);
            (void)desk->alpha.capture->stop_capture();
        }
        asio::error_code ec;
        out.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        in.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        reader.join();
    }
}
BENCHMARK(BM_RawTcpSocket)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

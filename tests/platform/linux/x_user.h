#pragma once
// The person at a test's X display: a second connection that types and moves with XTest,
// watches XI2 raw events, and reads the pointer with XQueryPointer. Plus a sink that
// collects capture events for the test to wait on.

#include <gtest/gtest.h>  // before X11: its None macro breaks gtest

#include "platform/input.h"
#include "support/xvfb.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillomare::testing {

namespace pi = platform::input;

class XUser {
public:
    explicit XUser(const std::string& display) {
        d = XOpenDisplay(display.c_str());
        if (!d) return;
        int ev, err;
        XQueryExtension(d, "XInputExtension", &xi_opcode, &ev, &err);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask m{XIAllMasterDevices, sizeof bits, bits};
        XISelectEvents(d, DefaultRootWindow(d), &m, 1);
        XSync(d, False);
    }
    ~XUser() {
        if (d) XCloseDisplay(d);
    }
    XUser(const XUser&) = delete;
    XUser& operator=(const XUser&) = delete;

    Window root() const { return DefaultRootWindow(d); }
    // Paints a rectangle of the root window in 0xRRGGBB.
    void fill(unsigned long rgb, int x, int y, unsigned w, unsigned h) {
        GC gc = XCreateGC(d, root(), 0, nullptr);
        XSetForeground(d, gc, rgb);
        XFillRectangle(d, root(), gc, x, y, w, h);
        XFreeGC(d, gc);
        XSync(d, False);
    }
    void key(unsigned keycode, bool press) {
        XTestFakeKeyEvent(d, keycode, press, CurrentTime);
        XSync(d, False);
    }
    void tap(unsigned keycode) {
        key(keycode, true);
        key(keycode, false);
    }
    void button(unsigned b, bool press) {
        XTestFakeButtonEvent(d, b, press, CurrentTime);
        XSync(d, False);
    }
    void click(unsigned b) {
        button(b, true);
        button(b, false);
    }
    void move_rel(int dx, int dy) {
        XTestFakeRelativeMotionEvent(d, dx, dy, CurrentTime);
        XSync(d, False);
    }
    void move_abs(int x, int y) {
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
    }
    void warp(int x, int y) {
        XWarpPointer(d, None, root(), 0, 0, 0, 0, x, y);
        XSync(d, False);
    }
    pi::Point pointer(unsigned* mask = nullptr) {
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned m = 0;
        XQueryPointer(d, root(), &r, &c, &rx, &ry, &wx, &wy, &m);
        if (mask) *mask = m;
        return {double(rx), double(ry)};
    }
    // Server autorepeat of held keys, made quick so tests need not hold keys for long.
    void set_repeat(unsigned delay_ms, unsigned interval_ms) {
        XkbSetAutoRepeatRate(d, XkbUseCoreKbd, delay_ms, interval_ms);
        XSync(d, False);
    }

    struct Raw {
        int type;    // XI_RawKeyPress, ...
        int detail;  // keycode or button
        friend bool operator==(const Raw&, const Raw&) = default;
    };
    // Raw events seen until none came for `quiet`.
    std::vector<Raw> raws(std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
        std::vector<Raw> out;
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last < quiet) {
            XSync(d, False);
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode && XGetEventData(d, &ev.xcookie)) {
                    auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
                    out.push_back({ev.xcookie.evtype, raw->detail});
                    XFreeEventData(d, &ev.xcookie);
                    last = std::chrono::steady_clock::now();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return out;
    }
    void drop_raws() { raws(std::chrono::milliseconds(30)); }

    Display* d = nullptr;
    int xi_opcode = -1;
};

inline bool set_layout(const std::string& display, const std::string& layout) {
    return run_program({"setxkbmap", "-display", display, layout}) == 0;
}

// Waits up to `timeout` for `done`, checking every millisecond.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class Collector {
public:
    pi::CaptureSink sink() {
        return [this](pi::CaptureEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        };
    }
    std::vector<pi::CaptureEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // The events once no new one came for `quiet`, or what came within 30 s when they never
    // stop (a key held down repeats): the test then fails on what it got instead of hanging.
    std::vector<pi::CaptureEvent> settled(std::chrono::milliseconds quiet = std::chrono::milliseconds(250)) {
        std::size_t n = size();
        auto last = std::chrono::steady_clock::now();
        const auto give_up = last + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() - last < quiet && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (size() != n) n = size(), last = std::chrono::steady_clock::now();
        }
        return events();
    }
    // As above, once at least `at_least` events came: a loaded machine can take longer than
    // the quiet stretch to deliver the first one.
    std::vector<pi::CaptureEvent> settled(std::size_t at_least) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (size() < at_least && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return settled();
    }

private:
    mutable std::mutex mutex_;
    std::vector<pi::CaptureEvent> events_;
};

}  // namespace quillomare::testing

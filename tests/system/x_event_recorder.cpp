// A client of one X display for the whole-program tests: what a person there would see.
//
//   qm_x_event_recorder watch [NAME]  covers the screen with a window (titled NAME) that holds
//                                     the input focus and prints "ready", then one line per
//                                     event until killed: "key press|release KEYCODE KEYSYM
//                                     SERVER_MS",
//                                     "button press|release N", "motion X Y" (root coordinates)
//   qm_x_event_recorder held          prints "key KEYCODE" for every key the server holds down
//                                     and "button N" for every pointer button down, then exits
//   qm_x_event_recorder sweeps START_X SWEEP COUNT SECONDS STEP_PX:INTERVAL_US...
//                                     the person at the left one of two computers side by
//                                     side: for each speed, COUNT sweeps that cross into the
//                                     right one (from START_X, SWEEP px in steps of STEP_PX
//                                     every INTERVAL_US with XTest) and come back, within
//                                     SECONDS in all; prints "crossed N" for each and at the
//                                     end "crossings: C of A sweeps"; status 1 when one did not
//                                     come back. A crossing shows as the pointer held at the
//                                     capture's park point (the screen's centre), the way
//                                     back as the pointer at the right edge.
//
// It uses the display named by DISPLAY.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::pair<int, int> pointer(Display* d) {
    Window root_ret, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

// Looks at the pointer every millisecond until `done` holds of it or `limit` has passed.
template <class Done>
bool wait_pointer(Display* d, Clock::duration limit, Done done) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        const auto [x, y] = pointer(d);
        if (done(x, y)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

int sweeps(Display* d, int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: qm_x_event_recorder sweeps START_X SWEEP COUNT SECONDS STEP_PX:INTERVAL_US...\n");
        return 2;
    }
    const int start_x = std::atoi(argv[2]), sweep = std::atoi(argv[3]), count = std::atoi(argv[4]);
    const auto deadline = Clock::now() + std::chrono::seconds(std::atoi(argv[5]));
    const int screen = DefaultScreen(d);
    const int park_x = DisplayWidth(d, screen) / 2, park_y = DisplayHeight(d, screen) / 2;
    int crossed = 0, attempts = 0;
    for (int a = 6; a < argc; ++a) {
        int step = 0;
        long interval_us = 0;
        if (std::sscanf(argv[a], "%d:%ld", &step, &interval_us) != 2 || step <= 0) return 2;
        for (int made = 0; made < count && Clock::now() < deadline;) {
            ++attempts;
            XTestFakeMotionEvent(d, screen, start_x, 150 + (attempts % 50) * 10, CurrentTime);
            XFlush(d);
            // Long enough for an input tick to see the pointer away from the edge.
            std::this_thread::sleep_for(40ms);
            auto next = Clock::now();
            for (int i = 0; i < sweep / step; ++i) {
                XTestFakeRelativeMotionEvent(d, step, 0, CurrentTime);
                XFlush(d);
                next += std::chrono::microseconds(interval_us);
                std::this_thread::sleep_until(next);
            }
            if (!wait_pointer(d, 5s, [&](int x, int y) { return x == park_x && y == park_y; }))
                continue;  // no input tick saw the pointer away from the edge: the person sweeps again
            ++crossed;
            ++made;
            std::printf("crossed %d\n", crossed);
            std::fflush(stdout);
            // Back home through the right computer's left edge, from wherever its pointer is:
            // moves shorter than the way from the park point to the left edge, which holds the
            // pointer here. Home, the pointer enters at the right edge; a move after that would
            // take it away again, so the next goes only when none came home.
            bool home = false;
            for (int i = 0; i < 4 && !home; ++i) {
                XTestFakeRelativeMotionEvent(d, -400, 0, CurrentTime);
                XFlush(d);
                home = wait_pointer(d, 3s, [&](int x, int) { return x >= start_x; });
            }
            if (!home) {
                std::printf("crossing %d did not come back\n", crossed);
                std::printf("crossings: %d of %d sweeps\n", crossed, attempts);
                return 1;
            }
        }
    }
    std::printf("crossings: %d of %d sweeps\n", crossed, attempts);
    return 0;
}

int held(Display* d) {
    char keys[32];
    XQueryKeymap(d, keys);
    for (int code = 8; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) std::printf("key %d\n", code);
    Window root_ret, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask);
    const unsigned buttons[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (int i = 0; i < 5; ++i)
        if (mask & buttons[i]) std::printf("button %d\n", i + 1);
    return 0;
}

// The last lines drawn in the window, so a screenshot shows what arrived.
void draw(Display* d, Window w, GC gc, const std::string& name, const std::deque<std::string>& lines) {
    XClearWindow(d, w);
    int y = 40;
    const std::string title = "event recorder on " + name + " (" + DisplayString(d) + ")";
    XDrawString(d, w, gc, 20, 20, title.c_str(), static_cast<int>(title.size()));
    for (const auto& l : lines) {
        XDrawString(d, w, gc, 20, y, l.c_str(), static_cast<int>(l.size()));
        y += 16;
    }
}

int watch(Display* d, const std::string& name) {
    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = 0x203050;
    attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       StructureNotifyMask | ExposureMask;
    const Window w = XCreateWindow(d, root, 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0,
                                   CopyFromParent, InputOutput, CopyFromParent,
                                   CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XGCValues gv{};
    gv.foreground = 0xffffff;
    GC gc = XCreateGC(d, w, GCForeground, &gv);
    XMapRaised(d, w);
    std::deque<std::string> lines;
    XEvent e;
    for (;;) {
        XNextEvent(d, &e);
        char line[128] = {};
        switch (e.type) {
            case MapNotify:
                XSetInputFocus(d, w, RevertToPointerRoot, CurrentTime);
                XSync(d, False);
                std::printf("ready\n");
                break;
            case MappingNotify:
                XRefreshKeyboardMapping(&e.xmapping);
                break;
            case Expose:
                if (e.xexpose.count == 0) draw(d, w, gc, name, lines);
                break;
            case KeyPress:
            case KeyRelease: {
                char text[16];
                KeySym sym = NoSymbol;
                XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
                const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
                std::snprintf(line, sizeof line, "key %s %u %s %lu", e.type == KeyPress ? "press" : "release",
                              e.xkey.keycode, name ? name : "NoSymbol", e.xkey.time);
                break;
            }
            case ButtonPress:
            case ButtonRelease:
                std::snprintf(line, sizeof line, "button %s %u", e.type == ButtonPress ? "press" : "release",
                              e.xbutton.button);
                break;
            case MotionNotify:
                std::printf("motion %d %d\n", e.xmotion.x_root, e.xmotion.y_root);
                break;
        }
        if (line[0]) {
            std::printf("%s\n", line);
            lines.emplace_back(line);
            if (lines.size() > 40) lines.pop_front();
            draw(d, w, gc, name, lines);
        }
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "watch") != 0 && std::strcmp(mode, "held") != 0 && std::strcmp(mode, "sweeps") != 0) {
        std::fprintf(stderr, "usage: qm_x_event_recorder watch [NAME] | held | sweeps ...\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "qm_x_event_recorder: cannot open the display\n");
        return 1;
    }
    if (std::strcmp(mode, "sweeps") == 0) return sweeps(d, argc, argv);
    return std::strcmp(mode, "held") == 0 ? held(d) : watch(d, argc > 2 ? argv[2] : "this display");
}

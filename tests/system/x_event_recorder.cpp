// A client of one X display for the whole-program tests: what a person there would see.
//
//   qm_x_event_recorder watch [NAME]  covers the screen with a window (titled NAME) that holds
//                                     the input focus and prints "ready", then one line per
//                                     event until killed: "key press|release KEYCODE KEYSYM
//                                     SERVER_MS",
//                                     "button press|release N", "motion X Y" (root coordinates)
//   qm_x_event_recorder held          prints "key KEYCODE" for every key the server holds down
//                                     and "button N" for every pointer button down, then exits
//
// It uses the display named by DISPLAY.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

namespace {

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
    if (std::strcmp(mode, "watch") != 0 && std::strcmp(mode, "held") != 0) {
        std::fprintf(stderr, "usage: qm_x_event_recorder watch [NAME] | held\n");
        return 2;
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "qm_x_event_recorder: cannot open the display\n");
        return 1;
    }
    return std::strcmp(mode, "held") == 0 ? held(d) : watch(d, argc > 2 ? argv[2] : "this display");
}

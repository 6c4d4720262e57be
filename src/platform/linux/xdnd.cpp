#include "platform/linux/xdnd.h"

#include <X11/Xatom.h>

namespace quillomare::platform::linux::xdnd {

Atoms::Atoms(Display* d)
    : aware(XInternAtom(d, "XdndAware", False)),
      proxy(XInternAtom(d, "XdndProxy", False)),
      enter(XInternAtom(d, "XdndEnter", False)),
      position(XInternAtom(d, "XdndPosition", False)),
      status(XInternAtom(d, "XdndStatus", False)),
      leave(XInternAtom(d, "XdndLeave", False)),
      drop(XInternAtom(d, "XdndDrop", False)),
      finished(XInternAtom(d, "XdndFinished", False)),
      selection(XInternAtom(d, "XdndSelection", False)),
      action_copy(XInternAtom(d, "XdndActionCopy", False)),
      action_move(XInternAtom(d, "XdndActionMove", False)),
      action_link(XInternAtom(d, "XdndActionLink", False)),
      type_list(XInternAtom(d, "XdndTypeList", False)),
      uri_list(XInternAtom(d, "text/uri-list", False)),
      gnome_files(XInternAtom(d, "x-special/gnome-copied-files", False)),
      targets(XInternAtom(d, "TARGETS", False)),
      wake(XInternAtom(d, "_QUILLOMARE_DRAG_WAKE", False)),
      property(XInternAtom(d, "_QUILLOMARE_DRAG_DATA", False)) {}

namespace {

std::optional<Window> xdnd_window_property(Display* d, Window w, Atom prop) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) != Success)
        return std::nullopt;
    std::optional<Window> out;
    if (data && type == XA_WINDOW && format == 32 && n == 1) out = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

std::optional<long> xdnd_aware_version(Display* d, const Atoms& a, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, a.aware, 0, 1, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success)
        return std::nullopt;
    std::optional<long> out;
    if (data && format == 32 && n == 1) out = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return out;
}

}  // namespace

std::optional<Target> target_at(Display* d, const Atoms& a, int x, int y, Window skip) {
    const Window root = DefaultRootWindow(d);
    Window w = root;
    for (int depth = 0; depth < 64; ++depth) {
        Window proxy_to = w;
        if (auto p = xdnd_window_property(d, w, a.proxy); p && *p != None) {
            // A proxy counts only when it names itself as well.
            if (auto back = xdnd_window_property(d, *p, a.proxy); back && *back == *p) proxy_to = *p;
        }
        if (w != root && w != skip)
            if (auto v = xdnd_aware_version(d, a, proxy_to); v && *v >= 3) return Target{w, proxy_to, *v};
        int cx = 0, cy = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, root, w, x, y, &cx, &cy, &child) || child == None) return std::nullopt;
        if (child == skip) return std::nullopt;
        w = child;
    }
    return std::nullopt;
}

void send_message(Display* d, Window to, Window window, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &ev);
}

}  // namespace quillomare::platform::linux::xdnd

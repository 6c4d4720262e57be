#pragma once
// XDND (version 5) pieces both ends of a drag need: the atoms, finding the drop target
// under a point, and the client messages. Internal to the X11 backend.

#include <X11/Xlib.h>

#include <optional>

namespace quillomare::platform::linux::xdnd {

inline constexpr long version = 5;

struct Atoms {
    Atom aware, proxy, enter, position, status, leave, drop, finished, selection, action_copy, action_move,
        action_link, type_list, uri_list, gnome_files, targets, wake, property;
    explicit Atoms(Display* d);
};

struct Target {
    Window window = None;  // the XdndAware window
    Window deliver_to = None;  // where its messages go (its proxy, when it has one)
    long version = 0;
};

// The first XdndAware window (version 3 or later) under the root point, walking down from
// the root; `skip` is never a target.
std::optional<Target> target_at(Display* d, const Atoms& a, int x, int y, Window skip);

// A 32-bit client message of `type` to `to` about `window`.
void send_message(Display* d, Window to, Window window, Atom type, long l0, long l1, long l2, long l3, long l4);

}  // namespace quillomare::platform::linux::xdnd

#!/usr/bin/python3
"""Asks a window to close the way a window manager does (WM_DELETE_WINDOW).

Xvfb has no window manager, and xdotool here cannot send this request. Run with
/usr/bin/python3, which has python3-xlib.

    wm-close.py WINDOW_ID
"""
import sys

from Xlib import X, display, protocol
from Xlib.support import unix_connect

_connect_path = unix_connect._get_unix_socket


def _abstract_first(address):
    # Like libxcb: the server's abstract socket belongs to this network namespace, while
    # the path in /tmp/.X11-unix is shared with every X server on the machine and may
    # name another one's socket.
    if not address.startswith("\0"):
        try:
            return _connect_path("\0" + address)
        except OSError:
            pass
    return _connect_path(address)


unix_connect._get_unix_socket = _abstract_first


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: wm-close.py WINDOW_ID", file=sys.stderr)
        return 2
    d = display.Display()
    window = d.create_resource_object("window", int(sys.argv[1], 0))
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip: the server has handled the request before the connection goes.
    d.sync()
    d.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

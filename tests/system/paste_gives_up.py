# A pasting program that gives up, as a Qt program does after 5 s: it asks CLIPBOARD for
# text/uri-list, stops waiting after GIVE_UP seconds (its window stays open), and pastes
# again once the file AGAIN exists, printing what that paste got.
#   paste_gives_up.py GIVE_UP AGAIN: prints "gave up", then the reply; exit 1 without one
import os, socket, sys, time
from Xlib import X, display
from Xlib.support import unix_connect


# In a network namespace the abstract socket is this namespace's server; python-xlib would
# take the socket file in /tmp first, which may belong to another namespace's server that
# got the same display number.
def _this_namespaces_server(dname, protocol, host, dno):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0/tmp/.X11-unix/X%d" % dno)
    return s


unix_connect.get_socket = _this_namespaces_server

give_up, again = float(sys.argv[1]), sys.argv[2]
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
clipboard = d.intern_atom("CLIPBOARD")
uri_list = d.intern_atom("text/uri-list")
prop = d.intern_atom("QM_PASTE")


def paste(seconds):
    w.convert_selection(clipboard, uri_list, prop, X.CurrentTime)
    d.flush()
    end = time.time() + seconds
    while time.time() < end:
        while d.pending_events():
            e = d.next_event()
            if e.type == X.SelectionNotify and e.target == uri_list:
                if e.property == X.NONE:
                    return None
                got = w.get_full_property(prop, X.AnyPropertyType)
                return got.value if got else b""
        time.sleep(0.01)
    return False


if paste(give_up) is not False:
    print("answered before giving up")
    sys.exit(1)
print("gave up", flush=True)
while not os.path.exists(again):
    time.sleep(0.02)
    # the late reply to the first paste may come meanwhile; it is left unread
got = paste(10)
if not got:
    sys.exit(1)
sys.stdout.write(got.decode() if isinstance(got, bytes) else str(got))

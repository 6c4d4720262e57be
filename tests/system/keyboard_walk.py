#!/usr/bin/python3
# A keyboard-only walk through the main window, read over AT-SPI (run by
# test_keyboard_walk_x11.sh with the system interpreter, which has pyatspi): on the devices
# page and on the settings page, Tab reaches every control shown, and Space or Enter works
# each of them. Each control is listed with its name and role. Keys go to the window with
# xdotool; what they did is read back over AT-SPI, from config.toml, and from the record of
# the links the program asked the desktop to open.
#
#   keyboard_walk.py CONFIG_TOML OPENED_LINKS_FILE PEER_NAME
import os
import subprocess
import sys
import time

import pyatspi

CONFIG, OPENED, PEER = sys.argv[1:4]
failures = 0

# The roles of the things a person works: buttons (the device row is one), switches, links,
# fields and pickers.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LINK,
    pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON,
}
SHARE_KEYBOARD = "Share this keyboard with the active screen"
TOGGLES = {pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX}
FIELDS = {pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY}


def fail(text):
    global failures
    failures += 1
    print("FAIL: " + text, flush=True)


def ok(text):
    print("ok: " + text, flush=True)


def until(pred, seconds=10.0):
    end = time.monotonic() + seconds
    while True:
        try:
            v = pred()
        except Exception:  # the tree changes under the walk
            v = None
        if v:
            return v
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


def key(*names):
    subprocess.run(["xdotool", "key", "--delay", "30", *names], check=True)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)


def find_app():
    for a in pyatspi.Registry.getDesktop(0):
        if a is not None and a.name == "quillomare":
            return a
    return None


app = until(find_app, 30)
if not app:
    print("FAIL: the program never showed up on the accessibility bus")
    sys.exit(1)


def states(o):
    return o.getState()


def everything(o=None, inside_control=False):
    """The tree under o; with inside_control False, not the parts of a picker (its text)."""
    o = o or app
    out = []
    for c in o:
        if c is None:
            continue
        out.append(c)
        if not states(c).contains(pyatspi.STATE_VISIBLE):
            continue  # nothing under it is shown either
        if c.getRole() != pyatspi.ROLE_COMBO_BOX or inside_control:
            out.extend(everything(c, inside_control))
    return out


def shown(o):
    s = states(o)
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def on_page(o):
    """On the open page, whether or not the page is scrolled to it."""
    return states(o).contains(pyatspi.STATE_VISIBLE)


def ident(o):
    return (o.getRoleName(), o.name)


def controls():
    return [o for o in everything() if o.getRole() in CONTROL_ROLES and on_page(o)]


def control(role, name):
    for o in controls():
        if ident(o) == (role, name):
            return o
    return None


def focused():
    for o in everything():
        if states(o).contains(pyatspi.STATE_FOCUSED):
            return o
    return None


def heading():
    for o in everything():
        if o.getRole() == pyatspi.ROLE_HEADING and shown(o):
            return o.name
    return None


def focused_ident():
    f = focused()
    return ident(f) if f is not None else None


def tab():
    before = focused_ident()
    key("Tab")
    # The focus moves on (one control alone keeps it). A busy machine can take seconds to
    # tell; a focus taken as not moved would end the walk's round early.
    until(lambda: focused_ident() not in (None, before), 15)
    return focused_ident()


cycle = []  # the Tab order last walked


def tab_cycle(listed):
    """Every control Tab stops at, in order, once round; each must be in sight when it
    has the focus (the page scrolls to it). The controls on the page at each step go to
    `listed`: a page scrolled to the focus shows what lay out of sight before."""
    seen = []
    for _ in range(120):
        now = tab()
        if now is None:
            continue
        every = everything()
        for o in every:
            if o.getRole() in CONTROL_ROLES and on_page(o) and ident(o) not in listed:
                listed.append(ident(o))
        # The page scrolls to the focus, which a busy machine can be slow to tell.
        if not until(lambda: (f := focused()) is not None and shown(f), 10):
            fail(f"{now} has the focus out of sight")
        if seen and now == seen[0]:
            return seen
        if now in seen:  # a loop that misses the first one
            return seen
        seen.append(now)
    return seen


def focus_on(target):
    now = focused_ident()
    if now == target:
        return True
    # The way round the last walk's order first, in one go; then one Tab at a time.
    if now in cycle and target in cycle:
        steps = (cycle.index(target) - cycle.index(now)) % len(cycle)
        key(*["Tab"] * steps)
        if until(lambda: focused_ident() == target, 3):
            return True
    for _ in range(len(cycle) + 40):
        if focused_ident() == target:
            return True
        tab()
    return False


def check_reached(page):
    global cycle
    listed = []
    cycle = tab_cycle(listed)
    print(f"-- {page}: {len(listed)} controls", flush=True)
    for role, name in listed:
        print(f"   {role:12} {name!r}" + ("" if (role, name) in cycle else "   <- not reached by Tab"))
    missed = [i for i in listed if i not in cycle]
    if missed:
        fail(f"{page}: Tab never reaches {missed} (the round went {cycle})")
    else:
        ok(f"{page}: Tab reaches each of the {len(listed)} controls")
    return listed


def config_has(line, seconds=10):
    def has():
        with open(CONFIG) as f:
            return line in f.read().splitlines()
    return until(has, seconds)


def opened_count():
    try:
        with open(OPENED) as f:
            return len(f.read().splitlines())
    except FileNotFoundError:
        return 0


def press(target, k):
    if not focus_on(target):
        fail(f"Tab does not bring the focus to {target}")
        return False
    key(k)
    return True


def back_to(page_heading):
    """Done in the header, by Enter, until the page's heading shows."""
    if not press(("push button", "Done"), "Return"):
        return False
    if until(lambda: heading() == page_heading, 10):
        return True
    fail(f"Done did not go back to {page_heading}")
    return False


def operate_toggle(target):
    o = control(*target)
    was = states(o).contains(pyatspi.STATE_CHECKED)
    for k, want in (("space", not was), ("space", was)):
        if not press(target, k):
            return
        if not until(lambda: states(control(*target)).contains(pyatspi.STATE_CHECKED) == want, 5):
            fail(f"Space did not turn {target[1]!r} {'on' if want else 'off'}")
            return
    ok(f"Space turns {target[1]!r} on and off")


def operate_page_button(target, k, page_heading, home):
    if press(target, k) and until(lambda: heading() == page_heading, 10):
        ok(f"{'Enter' if k == 'Return' else 'Space'} on {target[1]!r} opens {page_heading!r}")
        back_to(home)
    else:
        fail(f"{target[1]!r} did not open {page_heading!r} (heading: {heading()!r})")


def operate_link(target):
    before = opened_count()
    if press(target, "Return") and until(lambda: opened_count() > before, 10):
        ok(f"Enter on the link {target[1]!r} asks the desktop to open it")
    else:
        fail(f"Enter on the link {target[1]!r} opened nothing")


# ---- the devices page ------------------------------------------------------------------
subprocess.run(["xdotool", "search", "--name", "^Quillomare$", "windowfocus", "--sync"], check=False)
row = ("push button", PEER)
if not until(lambda: control(*row) and control("push button", "Disconnect"), 60):
    print("FAIL: the peer's row never showed connected")
    sys.exit(1)
home = heading()
devices = check_reached("devices page")
for target in devices:
    role, name = target
    if target == row:
        operate_page_button(target, "Return", PEER, home)
    elif name == "Settings":
        continue  # last: it leaves for the settings page
    elif name == "Setup":
        operate_page_button(target, "Return", "Setup", home)
    elif name == "Open Arrangement":
        operate_page_button(target, "space", "Arrangement", home)
    elif name == "Disconnect":
        if press(target, "space") and until(lambda: control("push button", "Connect"), 10):
            ok("Space on Disconnect leaves the peer")
            if press(("push button", "Connect"), "Return") and until(lambda: control("push button", "Disconnect"), 30):
                ok("Enter on Connect links the peer again")
            else:
                fail("Enter on Connect did not link the peer again")
        else:
            fail("Space on Disconnect did nothing")
    elif name in ("Extend", "Stop display"):
        other = "Stop display" if name == "Extend" else "Extend"
        if press(target, "space") and until(lambda: control("push button", other), 15):
            ok(f"Space on {name!r} turns it into {other!r}")
        else:
            fail(f"Space on {name!r} did not turn it into {other!r}")
    elif name == "Connect by address":
        if press(target, "Return") and until(lambda: control("text", "Other computer's address"), 10):
            ok("Enter on 'Connect by address' opens the address form")
        else:
            fail("Enter on 'Connect by address' did not open the form")
    else:
        fail(f"no way to work {target} is known to this walk")
# What the form brought: its field and button, reached and worked.
form = check_reached("devices page with the address form")
field = ("text", "Other computer's address")
if field in form and press(field, "ctrl+a"):
    type_text("192.0.2.1")
    key("Return")
    if until(lambda: any(o.getRole() == pyatspi.ROLE_LABEL and "192.0.2.1" in o.name and shown(o)
                         for o in everything()), 15):
        ok("Enter in the address field tries the address")
    else:
        fail("Enter in the address field showed nothing about the address")

# ---- the settings page -----------------------------------------------------------------
operate_page = press(("push button", "Settings"), "Return") and until(lambda: heading() == "Settings", 10)
if not operate_page:
    fail("Enter on Settings did not open the settings page")
    sys.exit(1)
ok("Enter on Settings opens the settings page")
settings = check_reached("settings page")
for target in settings:
    role, name = target
    # The focus brings it into sight (a page scrolled elsewhere leaves it out of the tree).
    if name != SHARE_KEYBOARD and not focus_on(target):
        fail(f"Tab does not bring the focus to {target}")
        continue
    o = control(*target)
    if o is None:
        fail(f"{target} is not on the page with the focus on it")
        continue
    if name == SHARE_KEYBOARD:
        continue  # last
    elif o.getRole() in TOGGLES:
        operate_toggle(target)
    elif name == "Device Name":
        if press(target, "ctrl+a"):
            type_text("walker")
            key("Return")
            if config_has('device_name = "walker"'):
                ok("typing a name and Enter saves it")
            else:
                fail("Enter in Device Name did not save the name")
    elif name == "Received files folder":
        folder = os.path.join(os.path.dirname(CONFIG), "inbox")
        os.makedirs(folder, exist_ok=True)
        if press(target, "ctrl+a"):
            type_text(folder)
            key("Return")
            if config_has(f'drop_folder = "{folder}"'):
                ok("typing a folder and Enter saves it")
            else:
                fail("Enter in the folder field did not save the folder")
    elif name == "Theme":
        # Space opens the list, Down and Enter choose the next entry.
        before = open(CONFIG).read()
        if press(target, "space"):
            time.sleep(0)  # the list opens on the next frame; the keys queue behind it
            key("Down", "Return")
            if until(lambda: open(CONFIG).read() != before and
                     any(line.startswith("theme = ") for line in open(CONFIG).read().splitlines()), 10):
                ok("Space, Down and Enter on Theme choose another theme")
            else:
                fail("the Theme picker chose nothing")
    elif name == "Check for updates":
        if press(target, "Return") and until(lambda: any(
                o.getRole() == pyatspi.ROLE_LABEL and o.name.startswith("Update check failed") and shown(o)
                for o in everything()), 15):
            ok("Enter on 'Check for updates' checks")
        else:
            fail("Enter on 'Check for updates' showed no answer")
    elif o.getRole() == pyatspi.ROLE_LINK:
        operate_link(target)
    elif name == "Done":
        continue
    else:
        fail(f"no way to work {target} is known to this walk")
if ("push button", "Done") in settings:
    if back_to(home) and press(("push button", "Settings"), "Return") and until(lambda: heading() == "Settings", 10):
        ok("Enter on Done goes back to the devices page, and Settings opens the page again")
# With it on and one peer linked, this keyboard types on that peer (nobody has told this
# computer that its own user holds the focus): the keys after it go there, so it comes last.
if ("check box", SHARE_KEYBOARD) in settings:
    if press(("check box", SHARE_KEYBOARD), "space") and config_has("share_keyboard = true"):
        ok(f"Space turns {SHARE_KEYBOARD!r} on")
    else:
        fail(f"Space did not turn {SHARE_KEYBOARD!r} on")

sys.exit(1 if failures else 0)

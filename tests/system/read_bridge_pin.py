# Reads the web bridge's PIN off the program's settings page, as a person would: through
# AT-SPI (the window's accessible labels), clicking Settings with xdotool first.
#   read_bridge_pin.py [SECONDS]: prints the six digits, exit 1 when none showed up
import pyatspi, re, subprocess, sys, time

def walk(acc, out):
    try:
        out.append(acc)
        for i in range(acc.childCount):
            walk(acc.getChildAtIndex(i), out)
    except Exception:
        pass
    return out

def everything():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        walk(desktop.getChildAtIndex(i), out)
    return out

def press(name):
    for a in everything():
        try:
            if a.getRoleName() == "push button" and a.name == name:
                e = a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", str(e.x + e.width // 2), str(e.y + e.height // 2), "click", "1"])
                return True
        except Exception:
            pass
    return False

deadline = time.time() + float(sys.argv[1] if len(sys.argv) > 1 else 20)
pressed = False
while time.time() < deadline:
    if not pressed:
        pressed = press("Settings")
    for a in everything():
        try:
            if re.fullmatch(r"\d{6}", a.name or ""):
                print(a.name)
                sys.exit(0)
        except Exception:
            pass
    time.sleep(0.3)
print("none: " + "; ".join(f"{a.getRoleName()}:{a.name}" for a in everything()[:120]), file=sys.stderr)
sys.exit(1)

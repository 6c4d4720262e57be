#!/usr/bin/python3
"""Where something lit sits on a dark X screen: the bounding box of the pixels brighter than a
threshold inside a region of the root window, read with GetImage.

    screen_spot.py X Y W H [THRESHOLD]   prints "x0 y0 x1 y1 count" in screen pixels, or "none"

DISPLAY names the screen."""
import sys

from Xlib import X, display

x, y, w, h = (int(v) for v in sys.argv[1:5])
threshold = int(sys.argv[5]) if len(sys.argv) > 5 else 80
d = display.Display()
root = d.screen().root
image = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
data = image.data
x0 = y0 = 1 << 30
x1 = y1 = -1
count = 0
for row in range(h):
    line = data[row * w * 4:(row + 1) * w * 4]
    for col in range(w):
        p = col * 4
        if line[p] > threshold or line[p + 1] > threshold or line[p + 2] > threshold:
            count += 1
            x0, y0, x1, y1 = min(x0, col), min(y0, row), max(x1, col), max(y1, row)
print("none" if count == 0 else f"{x + x0} {y + y0} {x + x1} {y + y1} {count}")

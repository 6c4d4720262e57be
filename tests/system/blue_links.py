#!/usr/bin/env python3
"""Where the link-blue texts of a window screenshot are: one line per row of text, top to
bottom, "y x1-x2 x1-x2 ..." (the row's middle and each run of text along it).

    blue_links.py SHOT.png
"""

import subprocess
import sys

GAP = 6  # wider gaps than a word space part two texts
LEFT = 80  # the logo, left of the text column, is blue too


def bluish(r, g, b):
    # Link blue (#3B82F6) and its anti-aliased edges on the light theme's grey.
    return b - r >= 40 and b - g >= 12 and b >= 200


def main():
    ppm = subprocess.run(["convert", sys.argv[1], "-depth", "8", "ppm:-"], check=True, stdout=subprocess.PIPE).stdout
    parts = ppm.split(maxsplit=4)
    assert parts[0] == b"P6", parts[0]
    w, h = int(parts[1]), int(parts[2])
    data = parts[4]
    rows = []
    for y in range(h):
        xs = []
        base = y * w * 3
        for x in range(LEFT, w):
            if bluish(data[base + 3 * x], data[base + 3 * x + 1], data[base + 3 * x + 2]):
                xs.append(x)
        rows.append(xs)
    y = 0
    while y < h:
        if not rows[y]:
            y += 1
            continue
        top = y
        xs = set()
        while y < h and rows[y]:
            xs.update(rows[y])
            y += 1
        runs = []
        for x in sorted(xs):
            if runs and x - runs[-1][1] <= GAP:
                runs[-1][1] = x
            else:
                runs.append([x, x])
        print((top + y - 1) // 2, " ".join(f"{a}-{b}" for a, b in runs))


if __name__ == "__main__":
    main()

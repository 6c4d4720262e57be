#!/usr/bin/env python3
"""The include shape of a source folder, for keeping it one-way.

A module is a .h/.cpp pair (one node, named by its path without the extension); an edge is a
project include ("…" form, resolved against src/). Prints the largest include cycles (strongly
connected components) of the modules under the folder, the pairs of its sub-folders that include
each other both ways, the source folders with the most files, and, with --namespaces, the files
whose namespace is not named for the file (a file `x.h` or `x_part.cpp` holds `…::x`).

    tools/module-shape.py                      # src/app/core
    tools/module-shape.py src/exe --namespaces
"""

import argparse
import collections
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SRC = os.path.join(ROOT, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
NAMESPACE = re.compile(r"^namespace\s+(quillomare(?:::\w+)+)\s*\{", re.M)


def sources(folder):
    for dirpath, _, files in os.walk(folder):
        for f in files:
            if f.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, f)


def module_of(path):
    return os.path.relpath(os.path.splitext(path)[0], SRC)


def graph(folder):
    edges = collections.defaultdict(set)
    nodes = set()
    for path in sources(folder):
        me = module_of(path)
        nodes.add(me)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for inc in INCLUDE.findall(text):
            for base in (os.path.dirname(path), SRC):
                target = os.path.normpath(os.path.join(base, inc))
                if os.path.exists(target):
                    other = module_of(target)
                    if other != me:
                        edges[me].add(other)
                    break
    return nodes, edges


def strongly_connected(nodes, edges):
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges.get(v, ()):
            if w not in nodes:
                continue
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp.append(w)
                if w == v:
                    break
            out.append(sorted(comp))

    for v in sorted(nodes):
        if v not in index:
            visit(v)
    return out


FORWARD = re.compile(r"^\s*(?:struct|class)\s+\w+\s*;\s*$")


def namespace_blocks(text):
    """(namespace, body) of every top-level `namespace quillomare::… {` block, by brace matching."""
    for m in NAMESPACE.finditer(text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        yield m.group(1), text[m.end() : i - 1]


def defined_namespaces(text):
    """The namespaces a file puts code in; a block of forward declarations alone does not count."""
    out = set()
    for ns, body in namespace_blocks(text):
        lines = [l for l in body.splitlines() if l.strip() and not l.strip().startswith("//")]
        if lines and all(FORWARD.match(l) for l in lines):
            continue
        out.add(ns)
    return out


# The exceptions the README's source-tree section lists, with its reasons: (file pattern, the
# namespaces it may hold besides its own). A file matching none is held to its name.
C = "quillomare::app::core"
EXCEPTIONS = [
    # the ground floor is the core's own vocabulary: CoreState, its sources and queues, tasks
    (r"src/app/core/base/", {C}),
    # a concern's part of CoreState, in the concern's namespace (devices::Table, pairing::State)
    (r"src/app/core/base/(\w+)_state\.h$", None),
    # UiMessage and send_ui keep the lifecycle module's name; every concern sends them
    (r"src/app/core/base/ui_message\.(h|cpp)$", {C + "::lifecycle"}),
    # the one dispatch: handle_command, handle_event and handle_inbound in their modules' names
    (r"src/app/core/loop/dispatch\.(h|cpp)$", {C + "::command", C + "::events", C + "::inbound"}),
    # the screen geometry that edge capture, control and the controlled side measure alike
    (r"src/app/core/input/screen_geometry\.(h|cpp)$", {C, C + "::capture_edges", C + "::control", C + "::inbound"}),
]
# Namespaces that may span folders, and why: the state parts above, the dispatch, and
# `inbound`, whose router is the loop's and whose input handling is the controlled side's.
SPANNING = {
    C,  # the ground floor's, and screen_geometry's screens_bounds
    C + "::arrangement", C + "::bridge", C + "::clipboard", C + "::command", C + "::devices", C + "::events",
    C + "::inbound", C + "::lifecycle", C + "::pairing", C + "::setup_checklist", C + "::transfers",
}


def allowed(rel, ns):
    for pattern, spaces in EXCEPTIONS:
        m = re.search(pattern, rel)
        if not m:
            continue
        if spaces is None:  # base/<x>_state.h holds x
            if ns.split("::")[-1] == m.group(1):
                return True
        elif ns in spaces:
            return True
    return False


def namespace_report(folder):
    """Files whose namespaces are not named for the file, and namespaces found in several folders."""
    mismatched = []
    folders_of = collections.defaultdict(set)
    for path in sorted(sources(folder)):
        with open(path, encoding="utf-8") as f:
            spaces = defined_namespaces(f.read())
        stem = os.path.splitext(os.path.basename(path))[0]
        rel = os.path.relpath(path, ROOT)
        for ns in spaces:
            folders_of[ns].add(os.path.dirname(rel))
        own = [ns for ns in spaces if stem == ns.split("::")[-1] or stem.startswith(ns.split("::")[-1] + "_")]
        others = sorted(ns for ns in spaces if ns not in own)
        if others or not own:
            listed = bool(others) and all(allowed(rel, ns) for ns in others) or (not others and spaces and all(allowed(rel, ns) for ns in spaces))
            mismatched.append((rel, others or ["(no namespace of its own)"], listed))
    spanning = {ns: (sorted(d), ns in SPANNING) for ns, d in folders_of.items() if len(d) > 1}
    return mismatched, spanning


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folder", nargs="?", default="src/app/core")
    ap.add_argument("--namespaces", action="store_true", help="also list files not named for their namespace")
    args = ap.parse_args()
    folder = os.path.join(ROOT, args.folder)

    nodes, edges = graph(folder)
    comps = sorted(strongly_connected(nodes, edges), key=len, reverse=True)
    cycles = [c for c in comps if len(c) > 1]
    print(f"{args.folder}: {len(nodes)} modules, largest include cycle {len(comps[0]) if cycles else 1}")
    for c in cycles:
        print(f"  cycle of {len(c)}: {' '.join(os.path.relpath(m, os.path.relpath(folder, SRC)) for m in c)}")

    def sub(m):
        rel = os.path.relpath(m, os.path.relpath(folder, SRC))
        return rel.split(os.sep)[0] if os.sep in rel else "."

    between = collections.defaultdict(set)
    for a, outs in edges.items():
        for b in outs:
            if b in nodes and sub(a) != sub(b):
                between[sub(a)].add(sub(b))
    both = sorted({tuple(sorted((a, b))) for a in between for b in between[a] if a in between.get(b, ())})
    print(f"  folders including each other both ways: {len(both)}")
    for a, b in both:
        print(f"    {a} <-> {b}")

    counts = []
    for dirpath, dirs, files in os.walk(SRC):
        counts.append((len([f for f in files if not f.startswith(".")]), os.path.relpath(dirpath, ROOT)))
    counts.sort(reverse=True)
    print("largest source folders (files): " + ", ".join(f"{d} {n}" for n, d in counts[:5]))

    if args.namespaces:
        mismatched, spanning = namespace_report(folder)
        cpps = [m for m in mismatched if m[0].endswith(".cpp")]
        total_cpp = sum(1 for p in sources(folder) if p.endswith(".cpp"))
        unlisted = [m for m in mismatched if not m[2]]
        print(f"files not named for their namespace: {len(mismatched)} ({len(cpps)} of {total_cpp} .cpp), "
              f"{len(unlisted)} of them not a listed exception")
        for rel, spaces, listed in mismatched:
            print(f"  {rel}: {' '.join(spaces)}{'' if listed else '   <- not listed'}")
        print(f"namespaces spanning folders: {len(spanning)}, "
              f"{sum(1 for _, ok in spanning.values() if not ok)} of them not a listed exception")
        for ns, (dirs, ok) in sorted(spanning.items()):
            print(f"  {ns}: {' '.join(dirs)}{'' if ok else '   <- not listed'}")
        return 1 if unlisted or any(not ok for _, ok in spanning.values()) else 0
    return 0


if __name__ == "__main__":
    sys.exit(main())

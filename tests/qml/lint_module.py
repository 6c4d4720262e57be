#!/usr/bin/env python3
"""qmllint over the QML module, with the arguments its qm_ui_qmllint target uses.

Every warning fails, but one kind: Qt 6.4's qmllint takes a file's own id used inside a
Component, a delegate or an inline component of that file for an unqualified name, as it
cannot know in which context the component is created (Qt 6.5 lets a file say so with
`pragma ComponentBehavior: Bound`). Those are let through when the name is an id the
same file declares; an unqualified name that is no id of the file still fails.

    lint_module.py QMLLINT ARGS_FILE   (one argument a line)
"""

import json
import re
import subprocess
import sys
import tempfile


def identifier_at(text, line, column, length):
    lines = text.split("\n")
    if not 0 < line <= len(lines):
        return None
    return lines[line - 1][column - 1 : column - 1 + length]


def main():
    qmllint, args_file = sys.argv[1], sys.argv[2]
    with open(args_file, encoding="utf-8") as f:
        args = [a for a in f.read().split("\n") if a]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([qmllint, *args, "--json", out.name], capture_output=True, text=True)
        try:
            report = json.load(open(out.name, encoding="utf-8"))
        except (OSError, ValueError):
            print(run.stdout + run.stderr)
            print(f"qmllint wrote no report (exit status {run.returncode})")
            return 1
    files = report.get("files", [])
    if not files:
        print("qmllint checked no file")
        return 1
    failures = 0
    let_through = 0
    for entry in files:
        name = entry["filename"]
        with open(name, encoding="utf-8") as f:
            text = f.read()
        own_ids = set(re.findall(r"\bid:\s*([A-Za-z_]\w*)", text))
        for w in entry.get("warnings", []):
            if w.get("type") not in ("warning", "critical"):
                continue
            where = f"{name}:{w.get('line', 0)}:{w.get('column', 0)}"
            if w["message"] == "Unqualified access":
                ident = identifier_at(text, w.get("line", 0), w.get("column", 0), w.get("length", 0))
                if ident in own_ids:
                    let_through += 1
                    continue
            print(f"{where}: {w['message']}")
            failures += 1
        if not entry.get("success", False) and not entry.get("warnings"):
            print(f"{name}: not checked")
            failures += 1
    print(f"{len(files)} files, {failures} warnings, {let_through} uses of a file's own id inside its components")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Prints what a screen reader finds in one window of a process, as JSON: a list of
[role, name, description] for every element under the window, in tree order.

    atspi_texts.py PID WINDOW_NAME

The display and the session bus are the caller's (its environment); the program must run with
Qt's accessibility bridge on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Prints [] while the window is
not (yet) there. Run with /usr/bin/python3, where Debian's pyatspi is."""

import json
import sys

import pyatspi


def elements(node, depth=0):
    try:
        out = [[node.getRoleName(), node.name, node.description]]
        count = node.childCount
    except Exception:  # gone meanwhile
        return []
    if depth < 12:
        for i in range(min(count, 100)):
            child = node.getChildAtIndex(i)
            if child is not None:
                out.extend(elements(child, depth + 1))
    return out


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.childCount):
            window = app.getChildAtIndex(j)
            if window is not None and window.name == name and window.getState().contains(
                    pyatspi.STATE_SHOWING):
                print(json.dumps(elements(window)))
                return 0
    print("[]")
    return 0


if __name__ == "__main__":
    sys.exit(main())

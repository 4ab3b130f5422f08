#!/usr/bin/env python3
"""Prints where a running program's named controls are, as its accessibility interface (AT-SPI)
reports them, so that the tests click a control by its name rather than by a position of their own.

    accessible_controls.py PID
    accessible_controls.py --focused PID

Run with DISPLAY and the desktop's session bus (DBUS_SESSION_BUS_ADDRESS, on which the
accessibility bus launcher runs). Prints one JSON object: for every control with a name, its
extents [x, y, width, height] in screen pixels, under its name and under "CONTAINER/NAME" (a list's
items share their names with other lists' items: "Sample files/Beat1.wav"). A name that stands for
controls at different places is listed only under its longer key. With --focused, prints instead
the control that has the keyboard focus in the program's active window: {"role": ..., "name": ...,
"editable": true/false, "window": the window's title}, or null when none has it. Exits 3 while the program has not
shown up on the accessibility bus yet.

Needs the GObject bindings of AT-SPI (Debian: python3-gi, gir1.2-atspi-2.0), which belong to the
system's own interpreter; desktop.py runs this with an interpreter that has them.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def controls(app):
    by_name, ambiguous = {}, set()

    def walk(node, container):
        name = node.get_name() or ""
        if name:
            try:
                e = node.get_extents(Atspi.CoordType.SCREEN)
                extents = [e.x, e.y, e.width, e.height]
            except GLib.Error:
                extents = None
            if extents and extents[2] > 0 and extents[3] > 0:
                if container:
                    by_name[f"{container}/{name}"] = extents
                if by_name.get(name, extents) != extents:
                    ambiguous.add(name)
                by_name.setdefault(name, extents)
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, name or container)

    walk(app, "")
    return {k: v for k, v in by_name.items() if k not in ambiguous}


def focused(app):
    """The focused control of the program's active window (a list keeps its current item focused
    while another window is active)."""
    def walk(node):
        states = node.get_state_set()
        if states.contains(Atspi.StateType.FOCUSED):
            return node, states
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            found = walk(child) if child is not None else None
            if found:
                return found
        return None

    for i in range(app.get_child_count()):
        window = app.get_child_at_index(i)
        if window is None or not window.get_state_set().contains(Atspi.StateType.ACTIVE):
            continue
        found = walk(window)
        if found:
            node, states = found
            return {"role": node.get_role_name(), "name": node.get_name() or "",
                    "editable": states.contains(Atspi.StateType.EDITABLE), "window": window.get_name() or ""}
    return None


def main():
    args = sys.argv[1:]
    want_focus = args[:1] == ["--focused"]
    app = application(int(args[-1]))
    if app is None:
        return 3
    json.dump(focused(app) if want_focus else controls(app), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

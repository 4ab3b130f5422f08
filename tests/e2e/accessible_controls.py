#!/usr/bin/env python3
"""Prints where a running program's named controls are, as its accessibility interface (AT-SPI)
reports them, so that the tests click a control by its name rather than by a position of their own.

    accessible_controls.py PID

Run with DISPLAY and the desktop's session bus (DBUS_SESSION_BUS_ADDRESS, on which the
accessibility bus launcher runs). Prints one JSON object: for every control with a name, its
extents [x, y, width, height] in screen pixels, under its name and under "CONTAINER/NAME" (a list's
items share their names with other lists' items: "Sample files/Beat1.wav"). A name that stands for
controls at different places is listed only under its longer key. Exits 3 while the program has not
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


def main():
    app = application(int(sys.argv[1]))
    if app is None:
        return 3
    json.dump(controls(app), sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

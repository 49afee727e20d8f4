#!/usr/bin/python3
"""Prints what a screen reader sees of one application, read through the AT-SPI bus.

    atspi_tree.py PID [--wait SECONDS]

Finds the application of process PID among the accessible applications of the desktop (waiting
up to --wait seconds for it to register) and walks its tree, descending only into what is
showing. Prints one JSON object on standard output:

    {"ok": true, "nodes": [{"window": ..., "path": ..., "role": ..., "name": ...,
                            "description": ..., "labelled_by": [...], "states": [...],
                            "x": .., "y": .., "width": .., "height": .., "depth": ..}, ...]}

or {"ok": false, "error": ...}. "window" is the name of the top-level window the node is in;
"path" is "/role[name]#index" for each step down from that window (index: its place among its
siblings); "labelled_by" the names of the labels tied to the node (its labelled-by relation);
"x"/"y"/"width"/"height" its extents on the screen. Run it with Debian's python3, which has
python3-gi and gir1.2-atspi-2.0; the bus is the one of DBUS_SESSION_BUS_ADDRESS.
"""

import json
import sys
import time

MAX_NODES = 5000
MAX_DEPTH = 60


def fail(message):
    print(json.dumps({"ok": False, "error": message}))
    sys.exit(0)


try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    fail("python3-gi with gir1.2-atspi-2.0 is missing (run scripts/setup): %s" % error)


def find_application(pid, wait_seconds):
    deadline = time.monotonic() + wait_seconds
    while True:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.3)


def state_names(accessible):
    names = []
    states = accessible.get_state_set()
    for state in (
        Atspi.StateType.SHOWING,
        Atspi.StateType.VISIBLE,
        Atspi.StateType.FOCUSABLE,
        Atspi.StateType.FOCUSED,
        Atspi.StateType.EDITABLE,
        Atspi.StateType.ENABLED,
        Atspi.StateType.SENSITIVE,
        Atspi.StateType.SELECTABLE,
        Atspi.StateType.CHECKABLE,
        Atspi.StateType.ACTIVE,
        Atspi.StateType.MODAL,
    ):
        if states.contains(state):
            names.append(state.value_nick)
    return names


def labels_of(accessible):
    names = []
    try:
        relations = accessible.get_relation_set() or []
    except Exception:
        return names
    for relation in relations:
        if relation.get_relation_type() != Atspi.RelationType.LABELLED_BY:
            continue
        for index in range(relation.get_n_targets()):
            target = relation.get_target(index)
            if target is not None:
                names.append(target.get_name() or "")
    return names


def extents(accessible):
    try:
        box = accessible.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height
    except Exception:
        return 0, 0, 0, 0


def walk(app):
    nodes = []
    # (accessible, depth, window name, path, index among its siblings)
    pending = [(app, 0, "", "", 0)]
    while pending and len(nodes) < MAX_NODES:
        accessible, depth, window, path, position = pending.pop()
        try:
            role = accessible.get_role_name()
            name = accessible.get_name() or ""
            states = state_names(accessible) if depth > 0 else ["showing"]
            description = accessible.get_description() or ""
            count = accessible.get_child_count()
        except Exception:
            continue  # gone while walking (a closing dialog)
        if depth > 0 and "showing" not in states:
            continue
        if depth == 1:
            window = name
        here = "%s/%s[%s]#%d" % (path, role, name, position) if depth > 0 else ""
        if depth > 0:
            x, y, width, height = extents(accessible)
            nodes.append(
                {
                    "window": window,
                    "path": here,
                    "role": role,
                    "name": name,
                    "description": description,
                    "labelled_by": labels_of(accessible),
                    "states": states,
                    "x": x,
                    "y": y,
                    "width": width,
                    "height": height,
                    "depth": depth,
                }
            )
        if depth >= MAX_DEPTH:
            continue
        children = []
        for index in range(count):
            try:
                child = accessible.get_child_at_index(index)
            except Exception:
                child = None
            if child is not None:
                children.append((child, depth + 1, window, here, index))
        pending.extend(reversed(children))  # depth first, in the children's order
    return nodes


def main():
    if len(sys.argv) < 2:
        fail("usage: atspi_tree.py PID [--wait SECONDS]")
    pid = int(sys.argv[1])
    wait_seconds = 20.0
    if "--wait" in sys.argv:
        wait_seconds = float(sys.argv[sys.argv.index("--wait") + 1])
    Atspi.set_timeout(10000, -1)
    app = find_application(pid, wait_seconds)
    if app is None:
        fail("process %d never showed on the accessibility bus" % pid)
    print(json.dumps({"ok": True, "nodes": walk(app)}, ensure_ascii=False))


if __name__ == "__main__":
    main()

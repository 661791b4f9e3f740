#!/usr/bin/env python3
"""Prints the accessible tree of a running application as a screen reader reads it, over AT-SPI.

    atspi_tree.py --check          exits 77 when pyatspi is missing, else 0
    atspi_tree.py NAME [SECONDS]   waits for the application NAME to show a window, then prints
                                   one line per showing node: depth, role, name, the names of the
                                   labels it is labelled by (joined by |) and its description,
                                   separated by tabs

The desktop test reads the lines and judges them; this script only reads the tree.
"""

import sys
import time

try:
    import pyatspi
except ImportError:
    pyatspi = None


def clean(text):
    # A tab or line break inside a name would break the line format.
    return " ".join((text or "").split())


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labels(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                target = relation.getTarget(i)
                # Qt also relates every control to its group box; only the labels name it.
                if target is not None and target.getRole() == pyatspi.ROLE_LABEL:
                    names.append(clean(target.name))
    return names


def walk(node, depth, out):
    if node is None or not showing(node):
        return
    fields = [str(depth), node.getRoleName(), clean(node.name), "|".join(labels(node))]
    out.append("\t".join(fields + [clean(node.description)]))
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)


def main(argv):
    if pyatspi is None:
        print("pyatspi is not installed", file=sys.stderr)
        return 77
    if len(argv) > 1 and argv[1] == "--check":
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = argv[1]
    deadline = time.monotonic() + (float(argv[2]) if len(argv) > 2 else 30.0)
    # The application registers before its window is built: wait for a showing window with
    # controls in it.
    while True:
        app = application(name)
        windows = [] if app is None else [app.getChildAtIndex(i) for i in range(app.childCount)]
        if any(w is not None and showing(w) and w.childCount > 0 for w in windows):
            break
        if time.monotonic() > deadline:
            print(f"no window of {name} appeared over AT-SPI", file=sys.stderr)
            return 1
        time.sleep(0.1)
    out = []
    walk(app, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

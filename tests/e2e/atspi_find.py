#!/usr/bin/python3
"""Finds an element of the running Vantorel window in the accessibility tree (AT-SPI).

    atspi_find.py ROLE NAME [STATE...]
    atspi_find.py --press ROLE NAME [STATE...]

Prints "X Y WIDTH HEIGHT", the screen extents of the first element on screen (state "showing")
whose role name and accessible name are ROLE and NAME, and exits 0; exits 1 when there is none.
Each STATE named (for example "enabled") must be among the element's states as well.
The window test uses it to find what to click and to see what the page shows.

With --press it prints nothing and performs the element's own action instead (its "click" or
"press", else its first), which the page receives as a click on that element wherever it is drawn
at that moment; exits 1 when there is no such element or it has no action.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The page's tree is a few hundred elements deep at most; the bound only stops a runaway walk.
MAX_DEPTH = 64
MAX_NODES = 20000


def find(root, role, name, states):
    stack = [(root, 0)]
    seen = 0
    while stack and seen < MAX_NODES:
        node, depth = stack.pop()
        seen += 1
        try:
            if (node.get_role_name() == role and node.get_name() == name
                    and all(node.get_state_set().contains(state) for state in states)):
                return node
            count = node.get_child_count() if depth < MAX_DEPTH else 0
        except GLib.Error:
            continue  # an element that went away while the walk reached it
        for index in reversed(range(count)):
            child = node.get_child_at_index(index)
            if child is not None:
                stack.append((child, depth + 1))
    return None


def press(node):
    """Performs the node's click (or press) action; False when it has none or it fails."""
    try:
        names = [node.get_action_name(index) for index in range(node.get_n_actions())]
        if not names:
            return False
        chosen = next((names.index(wanted) for wanted in ("click", "press") if wanted in names), 0)
        return bool(node.do_action(chosen))
    except GLib.Error:
        return False  # not an action the element offers, or it went away


def main():
    arguments = sys.argv[1:]
    pressing = arguments[:1] == ["--press"]
    if pressing:
        arguments = arguments[1:]
    if len(arguments) < 2:
        sys.stderr.write("usage: atspi_find.py [--press] ROLE NAME [STATE...]\n")
        return 2
    role, name = arguments[0], arguments[1]
    states = [Atspi.StateType.SHOWING] + [
        getattr(Atspi.StateType, state.upper()) for state in arguments[2:]]
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or application.get_name() != "vantorel":
            continue
        found = find(application, role, name, states)
        if found is not None and pressing:
            return 0 if press(found) else 1
        if found is not None:
            extents = found.get_extents(Atspi.CoordType.SCREEN)
            print(extents.x, extents.y, extents.width, extents.height)
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())

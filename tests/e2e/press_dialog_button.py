"""Waits over AT-SPI for a window of the program `lexivore` showing the given text, prints its
texts and presses the named button. Exit status 0 when the button was pressed."""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def labels(node):
    return [n.name for n in walk(node) if n.getRoleName() == "label" and n.name]


def find_dialog(text):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None or app.name != "lexivore":
            continue
        for window in app:
            if window is not None and any(text in label for label in labels(window)):
                return window
    return None


def main():
    text, button = sys.argv[1], sys.argv[2]
    deadline = time.time() + 30
    while time.time() < deadline:
        dialog = find_dialog(text)
        if dialog is not None:
            print("\n".join(labels(dialog)))
            for node in walk(dialog):
                if node.getRoleName() == "push button" and node.name.replace("_", "") == button:
                    node.queryAction().doAction(0)
                    return 0
        time.sleep(0.2)
    print("no window shows", text)
    return 1


sys.exit(main())

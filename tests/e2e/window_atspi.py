"""Prints what a screen reader finds in the main window of `lexivore`: the frame's name, then for
every text object "text: <name> = <its text>". Waits up to 30 s for a text holding argv[1]."""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 14:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def snapshot():
    lines = []
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "lexivore":
            continue
        for window in app:
            if window is None:
                continue
            lines.append(f"{window.getRoleName()}: {window.name}")
            for node in walk(window):
                if node.getRoleName() != "text":
                    continue
                text = node.queryText()
                content = text.getText(0, text.characterCount)
                focused = node.getState().contains(pyatspi.STATE_FOCUSED)
                lines.append(f"text: {node.name} = {content!r}{' (focused)' if focused else ''}")
    return lines


wanted = sys.argv[1]
deadline = time.time() + 30
lines = []
while time.time() < deadline:
    lines = snapshot()
    if any(wanted in line for line in lines):
        break
    time.sleep(0.3)
print("\n".join(lines))

"""Looks at the program `lexivore` from outside over AT-SPI, as a screen reader does.

  atspi_helper.py press <text> <button>  waits for a window showing <text>, prints its texts and
                                         presses <button> (status 0 when pressed)
  atspi_helper.py dump                   prints "<role>: <name>" for every object of the program
  atspi_helper.py texts <text>           waits for a text object holding <text>, then prints the
                                         window names and "text: <name> = <text>" of each text
  atspi_helper.py key <keysym>           presses and releases the key (an X keysym in hex) on
                                         the focused window, as the keyboard would
"""
import sys
import time

import pyatspi


def walk(node, depth=0):
    if node is None or depth > 12:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def lexivore_windows():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "lexivore":
            yield from (w for w in app if w is not None)


def labels(node):
    return [n.name for n in walk(node) if n.getRoleName() == "label" and n.name]


def press(text, button):
    deadline = time.time() + 30
    while time.time() < deadline:
        for window in lexivore_windows():
            if not any(text in label for label in labels(window)):
                continue
            print("\n".join(labels(window)))
            for node in walk(window):
                if node.getRoleName() == "push button" and node.name.replace("_", "") == button:
                    node.queryAction().doAction(0)
                    return 0
        time.sleep(0.2)
    print("no window shows", text)
    return 1


def dump():
    for window in lexivore_windows():
        for node in walk(window):
            print(f"{node.getRoleName()}: {node.name}")
    return 0


def text_lines():
    lines = []
    for window in lexivore_windows():
        lines.append(f"{window.getRoleName()}: {window.name}")
        for node in walk(window):
            if node.getRoleName() != "text":
                continue
            text = node.queryText()
            content = text.getText(0, text.characterCount)
            focused = " (focused)" if node.getState().contains(pyatspi.STATE_FOCUSED) else ""
            lines.append(f"text: {node.name} = {content!r}{focused}")
    return lines


def texts(wanted):
    deadline = time.time() + 30
    lines = []
    while time.time() < deadline:
        lines = text_lines()
        if any(wanted in line for line in lines):
            break
        time.sleep(0.3)
    print("\n".join(lines))
    return 0


if sys.argv[1] == "key":
    pyatspi.Registry.generateKeyboardEvent(int(sys.argv[2], 16), None, pyatspi.KEY_SYM)
    sys.exit(0)
if sys.argv[1] == "texts":
    sys.exit(texts(sys.argv[2]))
if sys.argv[1] == "press":
    sys.exit(press(sys.argv[2], sys.argv[3]))
sys.exit(dump())

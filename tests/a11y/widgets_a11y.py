#!/usr/bin/python3
"""Checks from outside, through AT-SPI, that the widget kit's windows are exposed to a screen
reader: tree items, list rows, named dialog controls and the message window's document text.

Usage: widgets_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TIMEOUT = 30.0


def wait_for(what, probe, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while True:
        try:
            found = probe()
        except Exception:  # objects come and go while windows build up
            found = None
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def descendants(root, max_depth=40):
    stack = [(root, 0)]
    while stack:
        node, depth = stack.pop()
        if node is None:
            continue
        yield node
        if depth >= max_depth:
            continue
        try:
            count = node.childCount
        except Exception:
            continue
        for i in reversed(range(min(count, 500))):
            try:
                stack.append((node.getChildAtIndex(i), depth + 1))
            except Exception:
                pass


def find(root, role, name=None):
    for node in descendants(root):
        try:
            if node.getRole() == role and (name is None or node.name == name):
                return node
        except Exception:
            pass
    return None


def find_all(root, role):
    result = []
    for node in descendants(root):
        try:
            if node.getRole() == role:
                result.append(node)
        except Exception:
            pass
    return result


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def window(app, title):
    for child in app:
        if child is not None and child.name == title:
            return child
    return None


def run_window_program(program, checks):
    """Starts the window program with the accessibility bridge on, waits for its "ready" and
    for it on the bus, then runs checks(app, proc, check). Answers the exit status."""
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    env["GNOME_ACCESSIBILITY"] = "1"
    proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                            text=True)
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)
            print("FAIL:", message)
        else:
            print("ok:", message)

    try:
        line = proc.stdout.readline().strip()
        if line != "ready":
            raise AssertionError("window program did not start: %r" % line)
        name = os.path.basename(program)
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for("the application on the bus",
                       lambda: next((a for a in desktop if a is not None and a.name == name), None))
        checks(app, proc, check)
    finally:
        try:
            proc.stdin.close()
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    return 0


def widget_checks(app, proc, check):
    kit = wait_for("the Kit window", lambda: window(app, "Kit"))
    tree = wait_for("the tree", lambda: find(kit, pyatspi.ROLE_TREE_TABLE, "Table of contents"))
    items = {c.name for c in find_all(tree, pyatspi.ROLE_TABLE_CELL)}
    for title in ("Book", "Chapter 1", "Chapter 2", "Section 2.1"):
        check(title in items, "tree item %r exposed" % title)
    selected = [c.name for c in find_all(tree, pyatspi.ROLE_TABLE_CELL)
                if c.name and c.getState().contains(pyatspi.STATE_SELECTED)]
    check(selected == ["Section 2.1"], "selected tree item: %r" % selected)

    books = wait_for("the list", lambda: find(kit, pyatspi.ROLE_TREE_TABLE, "Books")
                     or find(kit, pyatspi.ROLE_TABLE, "Books"))
    table = books.queryTable()
    check(table.nRows == 2, "list has 2 rows (got %d)" % table.nRows)
    cells = {c.name for c in find_all(books, pyatspi.ROLE_TABLE_CELL)}
    for cell in ("Alpha", "Beta", "10", "20"):
        check(cell in cells, "list cell %r exposed" % cell)

    # A new name reaches the screen reader as an event, not only when asked.
    renamed = []
    listener = lambda event: renamed.append(event.source.name)
    pyatspi.Registry.registerEventListener(listener, "object:property-change:accessible-name")
    proc.stdin.write("rename\n")
    proc.stdin.flush()
    context = GLib.MainContext.default()
    def renamed_yet():
        while context.iteration(False):
            pass
        return "Renamed books" in renamed
    wait_for("the rename event", renamed_yet)
    pyatspi.Registry.deregisterEventListener(listener, "object:property-change:accessible-name")
    check(books.name == "Renamed books", "list renamed")

    search = wait_for("the Search dialog", lambda: window(app, "Search"))
    for spin in ("From:", "To:"):
        check(find(search, pyatspi.ROLE_SPIN_BUTTON, spin) is not None,
              "spin button named %r" % spin)
    check(find(search, pyatspi.ROLE_COMBO_BOX, "Fruit") is not None, "choice named Fruit")
    radios = [r.name for r in find_all(search, pyatspi.ROLE_RADIO_BUTTON)
              if r.getState().contains(pyatspi.STATE_SHOWING)]
    check(radios == ["Page Range", "Specific section"], "radio buttons shown: %r" % radios)
    sections = find(search, pyatspi.ROLE_TREE_TABLE, "Select section:")
    check(sections is not None and "Chapter 2" in
          {c.name for c in find_all(sections, pyatspi.ROLE_TABLE_CELL)},
          "section chooser is a tree with the sections")
    for button in ("OK", "Cancel"):
        check(find(search, pyatspi.ROLE_PUSH_BUTTON, button) is not None,
              "button %r" % button)
    check(find(search, pyatspi.ROLE_PANEL, "Search Range") is not None
          or find(search, pyatspi.ROLE_FRAME, "Search Range") is not None,
          "group box named Search Range")

    message = "Opening document, please wait..."
    notice_text = wait_for("the notice's message", lambda: next(
        (n for a in app for n in find_all(a, pyatspi.ROLE_TEXT) if n.name == message), None))
    check(text_of(notice_text) == message, "notice message readable as text")

    viewer = wait_for("the message window", lambda: window(app, "Table view"))
    document = wait_for("the message document",
                        lambda: find(viewer, pyatspi.ROLE_DOCUMENT_WEB), timeout=60)
    content = wait_for("the document text",
                       lambda: (lambda t: t if "Cell text & more" in t else None)(
                           " ".join(text_of(n) for n in descendants(document)
                                    if _has_text(n))), timeout=60)
    check("second line" in content, "document text holds both lines")
    heading = find(document, pyatspi.ROLE_HEADING)
    check(heading is not None and "Table view" in text_of(heading), "document shows the title")


def main():
    return run_window_program(sys.argv[1], widget_checks)


def _has_text(node):
    try:
        node.queryText()
        return True
    except Exception:
        return False


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks through AT-SPI that the book viewer's dialogs expose their controls by name and the
results list its rows, and that every dialog the menus open is a dialog (or an alert) whose
focusable controls all have names.

Usage: dialogs_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widgets_a11y import descendants, find, find_all, run_window_program, wait_for, window  # noqa: E402


def named(root, name):
    for node in descendants(root):
        try:
            if node.name == name:
                return node
        except Exception:
            pass
    return None


# Menu commands that open a dialog: the dialog's title and the button that closes it.
MENU_DIALOGS = [
    ("search", "Search Document", "Cancel"),
    ("go_to_line", "Jump to line", "Cancel"),
    ("go_to_page", "Go To Page", "Cancel"),
    ("go_to_page_by_label", "Go To Page By Label", "Cancel"),
    ("element_list", "Element List", "Cancel"),
    ("document_info", "Document Info", "Close"),
    ("render_page", "Rendered Page", None),
    ("reading_mode", "Select Reading Mode", "Cancel"),
    # A message box: GTK names the alert after its kind.
    ("about", "Information", "OK"),
]

# Roles whose name is their content, not a label of their own.
CONTENT_ROLES = {pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TREE_ITEM}


def focusable(node):
    states = node.getState()
    return states.contains(pyatspi.STATE_FOCUSABLE) and states.contains(pyatspi.STATE_SHOWING)


def unnamed_focusable(root):
    found = []
    for node in descendants(root):
        try:
            if not focusable(node) or node.getRole() in CONTENT_ROLES or node.name.strip():
                continue
            # A container (scroll pane, panel) passes the focus on to the control inside it.
            if any(focusable(inner) for inner in descendants(node) if inner != node):
                continue
            parent = node.parent
            found.append("%s in %s %r" % (node.getRoleName(), parent.getRoleName(), parent.name))
        except Exception:
            pass
    return found


def check_dialog(dialog, title, check):
    check(dialog.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT),
          "%r reaches the screen reader as a dialog (role %s)" % (title, dialog.getRoleName()))
    unnamed = wait_for_stable(lambda: unnamed_focusable(dialog))
    check(not unnamed, "every focusable control of %r is named (unnamed: %r)" % (title, unnamed))


def wait_for_stable(probe):
    # A dialog fills in while it maps; the answer counts once two looks agree.
    last = None
    for _ in range(10):
        current = probe()
        if current == last:
            return current
        last = current
        time.sleep(0.3)
    return last


def open_from_menu(app, proc, command, title):
    # Some of these dialogs are open already, modeless: the one wanted is the new window.
    before = {hash(w) for w in app if w is not None}
    proc.stdin.write("command %s\n" % command)
    proc.stdin.flush()
    return wait_for("the dialog %r" % title, lambda: next(
        (w for w in app if w is not None and hash(w) not in before and w.name == title
         and w.getState().contains(pyatspi.STATE_SHOWING)), None))


def close(dialog, button, title):
    if button is None:
        return
    pressed = find(dialog, pyatspi.ROLE_PUSH_BUTTON, button)
    if pressed is None:
        raise AssertionError("no %r button in %r" % (button, title))
    pressed.queryAction().doAction(0)
    wait_for("%r to close" % title, lambda: not dialog.getState().contains(pyatspi.STATE_SHOWING))


def menu_dialog_checks(app, proc, check):
    for command, title, button in MENU_DIALOGS:
        dialog = open_from_menu(app, proc, command, title)
        check_dialog(dialog, title, check)
        close(dialog, button, title)


def dialog_checks(app, proc, check):
    form = wait_for("the search form", lambda: window(app, "Search Document"))
    combo = find(form, pyatspi.ROLE_COMBO_BOX)
    # The focus lands in the drop-down's entry, so the entry carries the name.
    check(combo is not None and find(combo, pyatspi.ROLE_TEXT, "Search term:") is not None,
          "search term drop-down's entry named")
    for box in ("Case sensitive", "Match whole word only", "Regular expression"):
        check(find(form, pyatspi.ROLE_CHECK_BOX, box) is not None, "check box %r" % box)

    results = wait_for("the results", lambda: window(app, "Results"))
    rows = wait_for("the results list", lambda: find(results, pyatspi.ROLE_TREE_TABLE, "Search Results")
                    or find(results, pyatspi.ROLE_TABLE, "Search Results"))
    check(rows.queryTable().nRows == 2, "results list has 2 rows")
    cells = {c.name for c in find_all(rows, pyatspi.ROLE_TABLE_CELL)}
    for cell in ("2", "4", "a needle here", "another needle"):
        check(cell in cells, "result cell %r exposed" % cell)
    check(named(results, "Search Progress:") is not None, "gauge named")
    check(find(results, pyatspi.ROLE_PUSH_BUTTON, "Close") is not None, "Close button")

    go_to = wait_for("the go to page form", lambda: window(app, "Go To Page"))
    check(find(go_to, pyatspi.ROLE_SPIN_BUTTON, "Page number, of 5:") is not None,
          "page number spin button named")

    elements = wait_for("the element list", lambda: window(app, "Element List"))
    radios = [r.name for r in find_all(elements, pyatspi.ROLE_RADIO_BUTTON)]
    check(sorted(radios) == ["Heading", "Link", "List", "Quote", "Table"], "element types: %r" % radios)
    headings = wait_for("the elements", lambda: find(elements, pyatspi.ROLE_TREE_TABLE, "Heading")
                        or find(elements, pyatspi.ROLE_TABLE, "Heading"))
    cells = {c.name for c in find_all(headings, pyatspi.ROLE_TABLE_CELL)}
    check({"First heading", "Second heading"} <= cells, "element rows: %r" % cells)

    info = wait_for("the document information", lambda: window(app, "Document Info"))
    title = find(info, pyatspi.ROLE_TEXT, "Title")
    check(title is not None and "A Small Book" in title.queryText().getText(0, -1),
          "title field readable")
    check(find(info, pyatspi.ROLE_PUSH_BUTTON, "Close") is not None, "Close button")

    page = wait_for("the rendered page", lambda: window(app, "Rendered Page"))
    check(named(page, "Page 1") is not None, "rendered page panel named Page 1")

    for shown, title in ((form, "Search Document"), (results, "Results"), (go_to, "Go To Page"),
                         (elements, "Element List"), (info, "Document Info"), (page, "Rendered Page")):
        check_dialog(shown, title, check)
    menu_dialog_checks(app, proc, check)


def main():
    return run_window_program(sys.argv[1], dialog_checks)


if __name__ == "__main__":
    sys.exit(main())

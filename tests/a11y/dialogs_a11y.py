#!/usr/bin/python3
"""Checks through AT-SPI that the book viewer's dialogs expose their controls by name and the
results list its rows.

Usage: dialogs_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys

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


def main():
    return run_window_program(sys.argv[1], dialog_checks)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks through AT-SPI that the annotation dialogs expose their list rows and name every
control.

Usage: annotations_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widgets_a11y import find, find_all, run_window_program, wait_for, window  # noqa: E402
from dialogs_a11y import check_dialog  # noqa: E402


def table(dialog, name):
    return find(dialog, pyatspi.ROLE_TREE_TABLE, name) or find(dialog, pyatspi.ROLE_TABLE, name)


def annotation_checks(app, proc, check):
    bookmarks = wait_for("the bookmarks", lambda: window(app, "Bookmarks | A Small Book"))
    rows = wait_for("the bookmark list", lambda: table(bookmarks, "Saved Bookmarks"))
    cells = {c.name for c in find_all(rows, pyatspi.ROLE_TABLE_CELL)}
    check({"Named one", "1"} <= cells, "bookmark cells exposed: %r" % cells)
    check(find(bookmarks, pyatspi.ROLE_PUSH_BUTTON, "Remove") is not None, "Remove button")

    comments = wait_for("the comments", lambda: window(app, "Comments"))
    rows = wait_for("the comment list", lambda: table(comments, "Comments"))
    cells = {c.name for c in find_all(rows, pyatspi.ROLE_TABLE_CELL)}
    check({"A comment worth read", "Part", "2"} <= cells, "comment cells exposed: %r" % cells)
    for toggle in ("Date", "Page", "Position", "Ascending"):
        check(find(comments, pyatspi.ROLE_TOGGLE_BUTTON, toggle) is not None, "toggle %r" % toggle)
    check(find(comments, pyatspi.ROLE_TEXT, "Content") is not None, "content filter named")

    view = wait_for("the comment", lambda: window(app, "View"))
    content = find(view, pyatspi.ROLE_TEXT, "Content")
    check(content is not None and "worth reading" in content.queryText().getText(0, -1),
          "comment text readable")
    export = wait_for("the export options", lambda: window(app, "Export Options"))
    check(find(export, pyatspi.ROLE_CHECK_BOX, "Open file after exporting") is not None,
          "open-after check box")

    for shown, title in ((bookmarks, "Bookmarks | A Small Book"), (comments, "Comments"),
                         (view, "View"), (export, "Export Options")):
        check_dialog(shown, title, check)


def main():
    return run_window_program(sys.argv[1], annotation_checks)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Checks through AT-SPI that the bookshelf window names its tree, its document list and its
filter, and exposes the sources and the documents as items.

Usage: bookshelf_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widgets_a11y import find, find_all, run_window_program, wait_for, window  # noqa: E402


def table(root, name):
    for role in (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST):
        found = find(root, role, name)
        if found is not None:
            return found
    return None


def cell_names(node):
    return {c.name for c in find_all(node, pyatspi.ROLE_TABLE_CELL)}


def bookshelf_checks(app, proc, check):
    shelf = wait_for("the bookshelf", lambda: window(app, "Lexivore Bookshelf: Local Bookshelf"))
    tree = wait_for("the categories", lambda: table(shelf, "Categories"))
    sources = cell_names(tree)
    check({"Recently Added (2)", "Currently Reading (0)", "Want to Read (0)", "Favorites (0)",
           "Reading Lists (1)", "Collections (0)", "Authors (1)"} <= sources,
          "sources with counts exposed: %r" % sources)
    documents = wait_for("the document list", lambda: table(shelf, "Recently Added"))
    titles = wait_for("the documents", lambda: cell_names(documents) or None)
    check({"Moby Dick", "Walden"} <= titles, "documents exposed: %r" % titles)
    check(find(shelf, pyatspi.ROLE_TEXT, "Filter documents") is not None
          or find(shelf, pyatspi.ROLE_ENTRY, "Filter documents") is not None, "filter named")
    check(find(shelf, pyatspi.ROLE_COMBO_BOX, "Provider") is not None, "provider choice named")


def main():
    return run_window_program(sys.argv[1], bookshelf_checks)


if __name__ == "__main__":
    sys.exit(main())

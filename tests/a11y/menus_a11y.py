#!/usr/bin/python3
"""Checks from outside, through AT-SPI, that the main window's menu bar and the preferences
dialog's pages reach a screen reader by name.

Usage: menus_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widgets_a11y import find, find_all, run_window_program, wait_for, window  # noqa: E402


def names(nodes):
    return [n.name for n in nodes]


def menu_checks(app, proc, check):
    main_window = wait_for("the main window", lambda: window(app, "Lexivore"))
    bar = wait_for("the menu bar", lambda: find(main_window, pyatspi.ROLE_MENU_BAR))
    menus = [m.name for m in find_all(bar, pyatspi.ROLE_MENU)
             if m.parent is not None and m.parent.getRole() == pyatspi.ROLE_MENU_BAR]
    check(menus == ["File", "Search", "Document", "Help"], "top-level menus: %r" % menus)
    items = set(names(find_all(bar, pyatspi.ROLE_MENU_ITEM))) | set(
        names(find_all(bar, pyatspi.ROLE_CHECK_MENU_ITEM)))
    for item in ("Open...", "Pin", "Save As Plain Text...", "Preferences...", "Exit",
                 "Find in Document...", "About Lexivore..."):
        check(item in items, "menu item %r exposed" % item)
    toolbar = find(main_window, pyatspi.ROLE_TOOL_BAR)
    tools = set(names(find_all(toolbar, pyatspi.ROLE_PUSH_BUTTON))) if toolbar else set()
    check({"Open", "Search", "Mode"} <= tools, "toolbar tools by name: %r" % sorted(tools))

    prefs = wait_for("the preferences dialog", lambda: window(app, "Lexivore Preferences"))
    categories = wait_for("the categories list", lambda: next(
        (n for role in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_LIST)
         for n in [find(prefs, role, "Categories")] if n is not None), None))
    pages = [n for n in names(find_all(categories, pyatspi.ROLE_TABLE_CELL))
             + names(find_all(categories, pyatspi.ROLE_LIST_ITEM)) if n]
    check(pages == ["General", "Appearance", "Advanced"], "preference pages: %r" % pages)
    check(find(prefs, pyatspi.ROLE_CHECK_BOX, "Play pagination sound") is not None,
          "check box named after its setting")
    check(find(prefs, pyatspi.ROLE_COMBO_BOX, "Display Language:") is not None,
          "language choice named by its label")
    for button in ("OK", "Cancel", "Apply"):
        check(find(prefs, pyatspi.ROLE_PUSH_BUTTON, button) is not None, "button %r" % button)


def main():
    return run_window_program(sys.argv[1], menu_checks)


if __name__ == "__main__":
    sys.exit(main())

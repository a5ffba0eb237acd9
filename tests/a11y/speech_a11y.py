#!/usr/bin/python3
"""Checks through AT-SPI that the read-aloud pages and dialogs name every control.

Usage: speech_a11y.py <window program>. Runs inside a D-Bus session with an X display."""

import os
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from widgets_a11y import find, run_window_program, wait_for, window  # noqa: E402
from dialogs_a11y import check_dialog  # noqa: E402


def speech_checks(app, proc, check):
    reading = wait_for("the Reading page", lambda: window(app, "Reading Page"))
    for name in ("Speak page number", "Announce the end of sections", "Highlight spoken text",
                 "Select spoken text", "Enable global media keys (Play/Pause, Next, Previous)",
                 "Ask to switch to a voice that speaks the language of the current book"):
        check(find(reading, pyatspi.ROLE_CHECK_BOX, name) is not None, "check box %r" % name)
    for name in ("Read the entire book", "Read the current page", "Cursor position",
                 "Beginning of page"):
        check(find(reading, pyatspi.ROLE_RADIO_BUTTON, name) is not None, "radio button %r" % name)

    voice = wait_for("the Voice page", lambda: window(app, "Voice Page"))
    check(find(voice, pyatspi.ROLE_TEXT, "Speech Engine:") is not None, "engine field named")
    check(find(voice, pyatspi.ROLE_PUSH_BUTTON, "Change...") is not None, "Change... button")
    check(find(voice, pyatspi.ROLE_COMBO_BOX, "Select Voice:") is not None, "voice list named")
    for name in ("Speech Rate:", "Voice Pitch:", "Speech Volume:"):
        check(find(voice, pyatspi.ROLE_SLIDER, name) is not None, "slider %r" % name)
    for name in ("Additional Pause At Sentence End (Ms)", "End of Section Pause (ms)"):
        check(find(voice, pyatspi.ROLE_SPIN_BUTTON, name) is not None, "spin control %r" % name)

    profiles = wait_for("the profile manager", lambda: window(app, "Voice Profiles"))
    check(find(profiles, pyatspi.ROLE_COMBO_BOX, "Select Voice Profile:") is not None,
          "profile list named")
    for name in ("Activate", "Edit...", "Remove", "New Profile...", "Close"):
        check(find(profiles, pyatspi.ROLE_PUSH_BUTTON, name) is not None, "button %r" % name)
    editor = wait_for("the profile editor",
                      lambda: next((w for w in app if w is not None
                                    and w.name.startswith("Voice Profile: ")), None))
    chooser = wait_for("the engine chooser", lambda: window(app, "Speech Engine"))
    check(find(chooser, pyatspi.ROLE_COMBO_BOX, "Select Speech Engine:") is not None,
          "engine list named")

    for shown, title in ((reading, "Reading Page"), (voice, "Voice Page"), (profiles, "Voice Profiles"),
                         (editor, editor.name), (chooser, "Speech Engine")):
        check_dialog(shown, title, check)


def main():
    return run_window_program(sys.argv[1], speech_checks)


if __name__ == "__main__":
    sys.exit(main())

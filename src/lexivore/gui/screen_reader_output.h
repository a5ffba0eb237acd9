// Announcements through the user's own screen reader on GTK: a notification object in the main
// window's accessible tree. Each message is put into its label and the object is shown again;
// the screen reader (Orca) speaks a notification that becomes showing and flashes it on the
// braille display, so the user's voice, rate and braille settings apply and nothing fights the
// screen reader for the display. Orca says "notification" before each one and has no plainer way
// for a toolkit application, so while a screen reader runs the messages that are not urgent are
// spoken through speech-dispatcher instead, queued behind whatever is being said.
#pragma once

#include <memory>

#include "lexivore/announce.h"

namespace lexivore::gui {

// Starts opening speech-dispatcher and following whether a screen reader runs, so that the
// first announcement finds both ready. Once per process, on the GUI thread; later calls do nothing.
void open_queued_announcements();

// Needs the application's top window; RuntimeError without one.
std::unique_ptr<AnnouncementOutput> make_screen_reader_output();

}  // namespace lexivore::gui

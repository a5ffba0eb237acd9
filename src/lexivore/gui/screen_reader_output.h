// Announcements through the user's own screen reader on GTK: a notification object in the main
// window's accessible tree. Each message is put into its label and the object is shown again;
// the screen reader (Orca) speaks a notification that becomes showing and flashes it on the
// braille display, so the user's voice, rate and braille settings apply and nothing fights the
// screen reader for the speech queue or the display.
#pragma once

#include <memory>

#include "lexivore/announce.h"

namespace lexivore::gui {

// Needs the application's top window; RuntimeError without one.
std::unique_ptr<AnnouncementOutput> make_screen_reader_output();

}  // namespace lexivore::gui

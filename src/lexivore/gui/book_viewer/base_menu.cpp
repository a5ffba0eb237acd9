/*
 * Looks the reader up through the window on each call instead of storing it.
 */
#include "lexivore/gui/book_viewer/base_menu.h"

#include "lexivore/gui/book_viewer/book_viewer_window.h"

namespace lexivore::gui::book_viewer {

EBookReader& BaseMenu::reader() const { return *view_.reader(); }

}  // namespace lexivore::gui::book_viewer

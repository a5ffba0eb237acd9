// Which commands and controls of the main window work right now: while no document is open the
// TOC tree, the progress slider, the zoom tools and every document-bound command are off.
#pragma once

#include <vector>

#include "lexivore/signals.h"

namespace lexivore {
class EBookReader;
}

namespace lexivore::gui::book_viewer {

class BookViewerWindow;

class StateProvider {
public:
    // Registers the load-and-unload rule as the window's first load handler and on
    // "reader/unloaded" of the window's reader.
    explicit StateProvider(BookViewerWindow& window);
    StateProvider(const StateProvider&) = delete;
    StateProvider& operator=(const StateProvider&) = delete;

    // Enables or disables the menu bar's item and the toolbar's tool of every id that has one.
    void synchronise_menu(const std::vector<int>& ids, bool enable);

    // The rule itself: everything follows whether the reader holds a document.
    void apply_reader_state();

private:
    BookViewerWindow& window_;
    signals::Connection unloaded_;
};

}  // namespace lexivore::gui::book_viewer

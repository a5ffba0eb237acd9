// A core menu of the main window: it keeps the view and the reader and builds its items in
// create(), which the concrete menu's constructor calls. Handlers are bound on the window by
// command id, so menu bar, toolbar, context menu and accelerators all reach them.
#pragma once

#include <wx/menu.h>

namespace lexivore {
class EBookReader;
}

namespace lexivore::gui::book_viewer {

class BookViewerWindow;

class BaseMenu : public wxMenu {
public:
    explicit BaseMenu(BookViewerWindow& view) : view_(view) {}

protected:
    virtual void create() = 0;
    BookViewerWindow& view() const { return view_; }
    EBookReader& reader() const;

private:
    BookViewerWindow& view_;
};

}  // namespace lexivore::gui::book_viewer

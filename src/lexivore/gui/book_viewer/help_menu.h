// The Help menu: the user guide, what's new, the website, the licence, the contributors, a
// restart in debug mode and the About box.
#pragma once

#include <string>

#include "lexivore/gui/book_viewer/base_menu.h"

class wxCommandEvent;

namespace lexivore::gui::book_viewer {

class HelpMenu : public BaseMenu {
public:
    explicit HelpMenu(BookViewerWindow& view);

    // The About box's text.
    static std::string about_text();

protected:
    void create() override;

private:
    void onAbout(wxCommandEvent&);
};

}  // namespace lexivore::gui::book_viewer

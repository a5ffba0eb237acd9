// The Search menu: find in the document, find next and previous, jump to a line, go to a page by
// number or by label.
#pragma once

#include "lexivore/gui/book_viewer/base_menu.h"

namespace lexivore::gui::book_viewer {

class SearchMenu : public BaseMenu {
public:
    explicit SearchMenu(BookViewerWindow& view);

protected:
    void create() override;
};

}  // namespace lexivore::gui::book_viewer

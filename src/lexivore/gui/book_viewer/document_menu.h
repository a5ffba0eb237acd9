// The Document menu: document information, the element list, the reading mode and the rendered
// page.
#pragma once

#include "lexivore/gui/book_viewer/base_menu.h"

namespace lexivore::gui::book_viewer {

class DocumentMenu : public BaseMenu {
public:
    explicit DocumentMenu(BookViewerWindow& view);

protected:
    void create() override;
};

}  // namespace lexivore::gui::book_viewer

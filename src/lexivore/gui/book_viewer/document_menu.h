// The Document menu: document information, the element list, the reading mode and the rendered
// page.
#pragma once

#include <memory>

#include "lexivore/gui/book_viewer/base_menu.h"

class wxCommandEvent;

namespace lexivore::gui::book_viewer {

class DocumentMenu : public BaseMenu {
public:
    explicit DocumentMenu(BookViewerWindow& view);
    ~DocumentMenu() override;

    void onDocumentInfo();
    void onElementList();
    void onChangeReadingMode();
    void onViewRenderedAsImage();

protected:
    void create() override;

private:
    void on_command(wxCommandEvent& event);
    std::shared_ptr<DocumentMenu*> alive_;
};

}  // namespace lexivore::gui::book_viewer

#include "lexivore/gui/book_viewer/document_menu.h"

#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui::book_viewer {

DocumentMenu::DocumentMenu(BookViewerWindow& view) : BaseMenu(view) { create(); }

void DocumentMenu::create() {
    using Ids = BookRelatedMenuIds;
    Append(Ids::document_info, to_wx(_("Document &Info...")),
           to_wx(_("Show information about number of chapters, word count..etc.")));
    Append(Ids::element_list, to_wx(_("&Element list...\tCtrl+F7")), to_wx(_("Show a list of semantic elements.")));
    Append(Ids::changeReadingMode, to_wx(_("Change Reading &Mode...\tCtrl-Shift-M")),
           to_wx(_("Change the current reading mode.")));
    Append(Ids::viewRenderedAsImage, to_wx(_("&Render Page...\tCtrl-R")),
           to_wx(_("View a fully rendered version of this page.")));
}

}  // namespace lexivore::gui::book_viewer

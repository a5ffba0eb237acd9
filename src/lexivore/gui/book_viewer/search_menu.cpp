#include "lexivore/gui/book_viewer/search_menu.h"

#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui::book_viewer {

SearchMenu::SearchMenu(BookViewerWindow& view) : BaseMenu(view) { create(); }

void SearchMenu::create() {
    using Ids = BookRelatedMenuIds;
    Append(Ids::searchBook, to_wx(_("&Find in Document...\tCtrl-F")), to_wx(_("Search this document.")));
    Append(Ids::findNext, to_wx(_("Find &Next\tF3")), to_wx(_("Find next occurrence.")));
    Append(Ids::findPrev, to_wx(_("Find &Previous\tShift-F3")), to_wx(_("Find previous occurrence.")));
    Append(Ids::goToLine, to_wx(_("&Jump to Line...\tCtrl-L")),
           to_wx(_("Jump to a line within the current page or document")));
    Append(Ids::goToPage, to_wx(_("&Go To Page...\tCtrl-G")), to_wx(_("Go to page")));
    Append(Ids::goToPageByLabel, to_wx(_("&Go To Page By Label...\tCtrl-Shift-G")),
           to_wx(_("Go to a page using its label")));
}

}  // namespace lexivore::gui::book_viewer

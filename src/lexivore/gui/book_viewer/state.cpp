/*
 * Keeps the window's controls in step with whether a document is open. One function, run after
 * each load and unload, reads the reader's state afresh and sets everything from it, so no earlier
 * state has to be remembered. Other code can use the same menu and toolbar switch for narrower
 * rules of its own.
 */
#include "lexivore/gui/book_viewer/state.h"

#include <wx/prntbase.h>  // the zoom tools' ids
#include <wx/dataview.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/toolbar.h>

#include "lexivore/document/base_document.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/reader/reader.h"
#include "lexivore/service/service_handler.h"

namespace lexivore::gui::book_viewer {

StateProvider::StateProvider(BookViewerWindow& window) : window_(window) {
    window_.add_load_handler([this](EBookReader&) { apply_reader_state(); });
    unloaded_ = signals::reader_book_unloaded.connect([this] { apply_reader_state(); }, window_.reader());
}

void StateProvider::synchronise_menu(const std::vector<int>& ids, bool enable) {
    wxMenuBar* bar = window_.GetMenuBar();
    for (const int id : ids) {
        // The menu bar and the toolbar are checked separately, since an id may be present in one
        // and not the other; ids found in neither are skipped.
        if (bar != nullptr && bar->FindItem(id) != nullptr) bar->Enable(id, enable);
        if (window_.toolbar != nullptr && window_.toolbar->FindById(id) != nullptr) {
            window_.toolbar->EnableTool(id, enable);
        }
    }
}

void StateProvider::apply_reader_state() {
    EBookReader& reader = *window_.reader();
    const bool enable = reader.ready();
    // Asks the document for its table of contents only when the reader is ready, so the unload
    // path does not touch a document.
    const bool toc = enable && reader.document()->has_toc_tree();
    window_.tocTreeCtrl->Enable(toc);
    // Focus lands in the content view after every open and close, the caret where reading goes
    // on; the tree is one Tab away.
    window_.contentTextCtrl->SetFocus();
    window_.readingProgressSlider->Enable(enable);
    // A copy, so that the ids contributed by services can be added without changing the shared
    // list.
    std::vector<int> ids(BookRelatedMenuIds::all.begin(), BookRelatedMenuIds::all.end());
    if (auto* services = window_.services()) {
        for (const int id : services->get_stateful_menu_ids()) ids.push_back(id);
    }
    synchronise_menu(ids, enable);
    if (window_.toolbar != nullptr) {
        window_.toolbar->EnableTool(wxID_PREVIEW_ZOOM_IN, enable);
        window_.toolbar->EnableTool(wxID_PREVIEW_ZOOM_OUT, enable);
    }
}

}  // namespace lexivore::gui::book_viewer

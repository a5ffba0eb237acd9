/*
 * Offers commands on the open document and keeps their menu items in step with what that document
 * supports. The constructor appends the items, binds their ids to one dispatcher and registers a
 * load handler, which runs for a loaded book and enables items by its capabilities. The dispatcher
 * ignores commands until the reader is ready, so the methods behind it may use the document
 * without checking. Changing the reading mode reopens the same document with a different opening
 * argument, then tries to return to the page that was showing.
 */
#include "lexivore/gui/book_viewer/document_menu.h"

#include <algorithm>

#include <wx/choicdlg.h>

#include "lexivore/document/base_document.h"
#include "lexivore/document/capabilities.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/document_info.h"
#include "lexivore/gui/book_viewer/element_list.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/book_viewer/rendered_page_view.h"
#include "lexivore/gui/book_viewer/search_menu.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/reader.h"

namespace lexivore::gui::book_viewer {

using Ids = BookRelatedMenuIds;
using document::ReadingMode;

namespace {
// The constructor binds and the destructor unbinds from this one list, so the two stay matched. An
// id added here also needs a case in on_command, or its event is merely skipped.
constexpr int kCommands[] = {Ids::document_info, Ids::element_list, Ids::changeReadingMode,
                             Ids::viewRenderedAsImage};
}

DocumentMenu::DocumentMenu(BookViewerWindow& view) : BaseMenu(view), alive_(std::make_shared<DocumentMenu*>(this)) {
    create();
    for (const int id : kCommands) view.Bind(wxEVT_MENU, &DocumentMenu::on_command, this, id);
    // The handler is given to the window and may run after the menu has gone. It therefore holds a
    // weak pointer: once alive_ is reset, lock() yields null and the handler returns before
    // touching the menu.
    view.add_load_handler([alive = std::weak_ptr<DocumentMenu*>(alive_)](EBookReader& reader) {
        const auto menu = alive.lock();
        if (!menu || !reader.ready()) return;
        const auto& document = *reader.document();
        BookViewerWindow& window = (*menu)->view();
        window.synchronise_menu({Ids::element_list}, document.supports_structural_navigation());
        window.synchronise_menu({Ids::viewRenderedAsImage}, document.can_render_pages());
        // With a single mode there is nothing to choose between, so the command needs at least
        // two.
        window.synchronise_menu({Ids::changeReadingMode}, document.info().supported_reading_modes.size() > 1);
    });
}

DocumentMenu::~DocumentMenu() {
    alive_.reset();
    for (const int id : kCommands) view().Unbind(wxEVT_MENU, &DocumentMenu::on_command, this, id);
}

void DocumentMenu::create() {
    Append(Ids::document_info, to_wx(_("Document &Info...")),
           to_wx(_("Show information about number of chapters, word count..etc.")));
    Append(Ids::element_list, to_wx(_("&Element list...\tCtrl+F7")), to_wx(_("Show a list of semantic elements.")));
    Append(Ids::changeReadingMode, to_wx(_("Change Reading &Mode...\tCtrl-Shift-M")),
           to_wx(_("Change the current reading mode.")));
    Append(Ids::viewRenderedAsImage, to_wx(_("&Render Page...\tCtrl-R")),
           to_wx(_("View a fully rendered version of this page.")));
}

void DocumentMenu::on_command(wxCommandEvent& event) {
    if (!reader().ready()) return;
    switch (event.GetId()) {
        case Ids::document_info: return onDocumentInfo();
        case Ids::element_list: return onElementList();
        case Ids::changeReadingMode: return onChangeReadingMode();
        case Ids::viewRenderedAsImage: return onViewRenderedAsImage();
        default: event.Skip();
    }
}

void DocumentMenu::onDocumentInfo() {
    DocumentInfoDialog dialog(&view(), document::DocumentInfo::from_document(*reader().document()), &view());
    dialog.ShowModal();
}

void DocumentMenu::onElementList() {
    ElementListDialog dialog(&view(), to_wx(_("Element List")), view(), reader());
    if (const auto entry = dialog.run()) view().go_to_position(entry->text_range.start, entry->text_range.stop);
}

void DocumentMenu::onChangeReadingMode() {
    const auto document = reader().document();
    const auto& modes = document->info().supported_reading_modes;
    const ReadingMode current = document->reading_options().reading_mode;
    wxArrayString labels;
    // One label is added per mode, a blank one if the mode has no caption, so that a row number in
    // the dialog is also an index into modes.
    for (const ReadingMode mode : modes) {
        const auto found = document::READING_MODE_LABELS().find(mode);
        labels.Add(to_wx(found != document::READING_MODE_LABELS().end() ? _(std::string(found->second)) : ""));
    }
    // The catalogued caption ends with a blank that the title bar and the screen reader need not show.
    wxSingleChoiceDialog dialog(&view(), to_wx(_("Available reading modes")),
                                to_wx(_("Select Reading Mode ")).Trim(), labels);
    // Preselects the current mode: if it is the third in modes, the distance is 2 and row 2 is
    // selected. A current mode that is not listed leaves the dialog's own selection alone.
    const auto at = std::find(modes.begin(), modes.end(), current);
    if (at != modes.end()) dialog.SetSelection(static_cast<int>(at - modes.begin()));
    if (dialog.ShowModal() != wxID_OK) return;
    const int chosen = dialog.GetSelection();
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= modes.size()) return;
    const ReadingMode mode = modes[static_cast<std::size_t>(chosen)];
    if (mode == current) return;
    document::DocumentUri uri = document->uri().create_copy();
    // The default mode is expressed by having no argument at all, so an earlier choice must be
    // erased from the copy. Other modes are stored as their number.
    if (mode == ReadingMode::DEFAULT) {
        uri.openner_args.erase("reading_mode");
    } else {
        uri.openner_args.set("reading_mode", static_cast<long long>(mode));
    }
    // The page is read before the reopening, which replaces the document it belongs to.
    const long long page = reader().current_page();
    EBookReader* reader_ptr = &reader();
    view().open_uri(uri, [reader_ptr, page] {
        // The page may not exist in the other layout.
        if (reader_ptr->ready() && reader_ptr->document()->contains(page)) reader_ptr->go_to_page(page);
    });
}

void DocumentMenu::onViewRenderedAsImage() {
    // ShowModal does not free a dialog made with new; Destroy does.
    auto* dialog = new ViewPageAsImageDialog(&view(), reader(), to_wx(_("Rendered Page")));
    dialog->ShowModal();
    dialog->Destroy();
}

}  // namespace lexivore::gui::book_viewer

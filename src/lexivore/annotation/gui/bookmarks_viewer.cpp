/*
 * Lists the bookmarks of the book held by the reader and lets the user jump to, rename or remove
 * the selected one. Rows are not patched in place: after a rename or a removal, fill() loads them
 * again through the Bookmarker. A rename spans several events: start_rename() sets editing_ and
 * opens the cell editor, the editing-done event defers finish_rename(), and that clears editing_,
 * stores the name and refills. While editing_ is set, the list's shortcuts are off.
 */
#include "lexivore/annotation/gui/bookmarks_viewer.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::ColumnDefn;
using ::lexivore::gui::to_wx;

namespace {
std::string placeholder() { return _("[Unnamed Bookmark]"); }
}  // namespace

BookmarksViewer::BookmarksViewer(wxWindow* parent, EBookReader& reader, const wxString& title,
                                 AnnotationService* service)
    : SimpleDialog(parent, title), reader_(reader), bookmarker_(reader), service_(service) {}

void BookmarksViewer::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    auto* label = new wxStaticText(pane, wxID_ANY, to_wx(_("Saved Bookmarks")));
    std::vector<ColumnDefn<Bookmark>> columns;
    columns.emplace_back(_("Name"), "left", 250,
                         ColumnDefn<Bookmark>::Converter([](const Bookmark& b) {
                             return b.title.empty() ? placeholder() : b.title;
                         }));
    // page_number counts from zero, so page_number 0 is shown as 1.
    columns.emplace_back(_("Page"), "center", 150,
                         ColumnDefn<Bookmark>::Converter(
                             [](const Bookmark& b) { return std::to_string(b.page_number + 1); }));
    // The document is asked for its contents tree only once ready() holds; without a tree the list
    // has just the name and page columns.
    if (reader_.ready() && reader_.document()->has_toc_tree()) {
        columns.emplace_back(_("Section"), "left", 250, &Bookmark::section_title);
    }
    list_ = new ListView(pane, wxID_ANY, {}, {}, wxDefaultPosition, wxSize(600, 300));
    // Column 0 is the name, the same column that start_rename() opens for editing.
    list_->set_editable_column(0);
    list_->set_columns(std::move(columns));
    ::lexivore::gui::label_control(list_, label);
    sizer->Add(label, 0, wxALL, 5);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 5);
    remove_ = new wxButton(pane, wxID_ANY, to_wx(_("&Remove")));
    remove_->Enable(false);
    sizer->Add(remove_, 0, wxALL, 5);

    remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { remove_selected(); });
    list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { activate_selected(); });
    // Editing starts only from F2: a click or Enter activates the row.
    list_->Bind(wxEVT_DATAVIEW_ITEM_START_EDITING, [this](wxDataViewEvent& event) {
        // With editing_ unset the edit was started by the control itself, so it is refused.
        if (!editing_) event.Veto();
    });
    list_->Bind(wxEVT_DATAVIEW_ITEM_EDITING_DONE, [this](wxDataViewEvent& event) {
        if (!editing_) return;
        // The id and text are copied because the event is gone by the time the deferred call runs.
        // editing_ stays set until then, so F2 and Delete cannot act on the old rows in between.
        const auto id = *editing_;
        const bool cancelled = event.IsEditCancelled();
        const wxString text = cancelled ? wxString() : event.GetValue().GetString();
        // The row is rebuilt after the control has stored the edit.
        ::lexivore::gui::call_after(
            [this, id, text, cancelled] { finish_rename(id, text, cancelled); });
    });
    // The hook sees keys before the focused control does. During an edit both keys are skipped on
    // to the cell editor, so Delete erases a character there instead of removing the bookmark.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        wxWindow* focus = wxWindow::FindFocus();
        // The focus may sit on an inner window of the list, so descendants count as the list too.
        const bool in_list = focus != nullptr && (focus == list_ || list_->IsDescendant(focus));
        if (in_list && !editing_ && event.GetKeyCode() == WXK_F2) {
            start_rename();
        } else if (in_list && !editing_ &&
                   (event.GetKeyCode() == WXK_DELETE || event.GetKeyCode() == WXK_NUMPAD_DELETE)) {
            remove_selected();
        } else {
            event.Skip();
        }
    });
    // Comes last because fill() uses both list_ and remove_.
    fill();
}

wxStdDialogButtonSizer* BookmarksViewer::getButtons(wxWindow* parent) {
    auto* buttons = new wxStdDialogButtonSizer;
    // Under wxID_CANCEL the Escape key closes the dialog as well.
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    buttons->Realize();
    return buttons;
}

void BookmarksViewer::fill(int focus_item) {
    std::vector<Bookmark> bookmarks;
    try {
        // A failed load is logged and leaves the vector empty, so the list is cleared and Remove
        // is disabled.
        bookmarks = bookmarker_.get_for_book();
    } catch (const std::exception& error) {
        log_exception(*get_logger("annotation"), "Failed to list bookmarks", error);
    }
    list_->set_objects(std::move(bookmarks), focus_item);
    remove_->Enable(!list_->objects().empty());
}

void BookmarksViewer::start_rename() {
    const int index = list_->get_focused_index();
    const Bookmark* bookmark = list_->get_selected();
    if (bookmark == nullptr) return;
    editing_ = bookmark->id;
    const auto row = static_cast<unsigned int>(index);
    // Only the cell's text is emptied, not the stored title. After a cancelled edit the refill
    // brings the placeholder back.
    if (bookmark->title.empty()) list_->SetTextValue(wxString(), row, 0);
    list_->EditItem(list_->RowToItem(index), list_->GetColumn(0));
}

void BookmarksViewer::finish_rename(std::int64_t id, const wxString& text, bool cancelled) {
    editing_.reset();
    // Read before fill() replaces the rows, so the focus returns to the renamed row. A negative
    // index, meaning no focused row, becomes 0.
    const int focus = std::max(list_->get_focused_index(), 0);
    // "  Chapter 1 " is stored as "Chapter 1". An edit of blanks only gives an empty title, which
    // the list shows as the placeholder again.
    const std::string name = wxString(text).Strip(wxString::both).utf8_string();
    if (!cancelled && name != placeholder()) {
        try {
            // A failed update is only logged; the refill below then shows what is stored.
            Bookmarker::update(id, [&](Bookmark& b) { b.title = name; });
        } catch (const std::exception& error) {
            log_exception(*get_logger("annotation"), "Failed to rename a bookmark", error);
        }
    }
    fill(focus);
}

void BookmarksViewer::remove_selected() {
    const Bookmark* bookmark = list_->get_selected();
    if (bookmark == nullptr) return;
    // A copy, because fill() replaces the objects the pointer leads to while the id, page and
    // position are still needed.
    const Bookmark chosen = *bookmark;
    const int answer = wxMessageBox(
        to_wx(
            _("This action can not be reverted.\nAre you sure you want to remove this bookmark?")),
        to_wx(_("Remove Bookmark?")), wxYES_NO | wxICON_WARNING, this);
    if (answer != wxYES) return;
    Bookmarker::remove(chosen.id);
    fill();
    // The position belongs to the bookmark's own page, so the mark is taken off the text only
    // while that page is showing. Without a service this step is left out.
    if (service_ != nullptr && reader_.ready() && chosen.page_number == reader_.current_page()) {
        service_->controller().style_bookmark(static_cast<std::size_t>(chosen.position), false);
    }
}

void BookmarksViewer::activate_selected() {
    const Bookmark* bookmark = list_->get_selected();
    if (bookmark == nullptr) return;
    // Page, position and reader are taken out of the dialog first: the deferred call captures no
    // `this`, as the dialog may be gone when it runs. The page is opened before the caret is
    // placed, since the position refers to that page's text, and ready() is asked again in case
    // the book was closed meanwhile.
    const auto page = bookmark->page_number;
    const auto position = static_cast<std::size_t>(bookmark->position);
    EBookReader& reader = reader_;
    reader.go_to_page(page);
    EndModal(wxID_OK);
    ::lexivore::gui::call_after([&reader, position] {
        if (reader.ready()) reader.view().set_insertion_point(position);
    });
}

}  // namespace lexivore::annotation::gui

/*
 * Lists stored comments or highlights and lets the user filter, sort, view, delete and export
 * them. The filter, order and direction live in state_: each control changes it and calls
 * refresh(), which queries the annotator again and sets the list, buttons and toggles to match.
 * Actions on an item start from the selected row. Activating a row only records the item and ends
 * the dialog; the caller then runs go_to_activated(), and the subclass decides how to reach the
 * item through the annotation service.
 */
#include "lexivore/annotation/gui/annotation_with_content_dialog.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include "lexivore/annotation/gui/annotation_filter_panel.h"
#include "lexivore/annotation/gui/annotation_service.h"
#include "lexivore/annotation/gui/export_notes_dialog.h"
#include "lexivore/annotation/gui/file_launcher.h"
#include "lexivore/annotation/gui/view_and_edit_annotation_dialog.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::ColumnDefn;
using ::lexivore::gui::to_wx;

namespace {
auto log() { return get_logger("annotation"); }

// Counts code points rather than bytes, so a multi-byte character is not cut in half: thirty
// two-byte letters give twenty letters, or 40 bytes. Shorter or empty text comes back whole.
std::string excerpt(const std::string& content) {
    const auto text = utils::utf8_to_utf32(content);
    return utils::utf32_to_utf8(text.substr(0, 20));
}
}  // namespace

// state_ is computed from annotator_, not from the parameter, which has been moved from by then.
// Members initialise in declaration order, so annotator_ must stay declared before state_. Whether
// a book is open is read once here and fixes the layout for the life of the dialog.
AnnotationWithContentDialog::AnnotationWithContentDialog(
    wxWindow* parent, const wxString& title, EBookReader& reader,
    std::unique_ptr<ContentAnnotations> annotator, bool editable)
    : SimpleDialog(parent, title, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      reader_(reader),
      annotator_(std::move(annotator)),
      title_(title),
      editable_(editable),
      by_book_(!reader.ready()),
      state_(FilterAndSortState::create_default(annotator_->current_book())) {}

void AnnotationWithContentDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    auto* filter_box = ::lexivore::gui::make_sized_static_box(pane, to_wx(_("Filter By")));
    // The panel keeps a reference to the annotator, so annotator_ must not be replaced while the
    // panel is in use.
    filter_panel_ = new AnnotationFilterPanel(
        filter_box->GetStaticBox(), *annotator_,
        [this](std::optional<std::int64_t> book_id, const std::string& tag,
               const std::string& section, const std::string& content) {
            AnnotationFilterCriteria criteria;
            criteria.book_id = book_id;
            criteria.tag = tag;
            criteria.section_title = section;
            criteria.content_snip = content;
            state_.filter_criteria = criteria;
            refresh();
        },
        by_book_);
    filter_box->Add(filter_panel_, 0, wxEXPAND | wxALL, 5);

    auto* sort_box = ::lexivore::gui::make_sized_static_box(pane, to_wx(_("Sort By")));
    auto* sort_row = new wxBoxSizer(wxHORIZONTAL);
    std::vector<std::pair<AnnotationSortCriteria, std::string>> toggles = {
        {AnnotationSortCriteria::Date, _("Date")},
        {AnnotationSortCriteria::Page, _("Page")},
        {AnnotationSortCriteria::Position, _("Position")}};
    if (by_book_) toggles.emplace_back(AnnotationSortCriteria::Book, _("Book"));
    for (const auto& [criteria, label] : toggles) {
        auto* toggle = new wxToggleButton(sort_box->GetStaticBox(), wxID_ANY, to_wx(label));
        sort_row->Add(toggle, 0, wxALL, 5);
        // Each handler takes its own copy of the criteria, because the loop variable refers into a
        // local vector that is gone when this method returns.
        toggle->Bind(wxEVT_TOGGLEBUTTON, [this, c = criteria](wxCommandEvent&) { press_sort(c); });
        sort_toggles_.emplace_back(criteria, toggle);
    }
    ascending_ = new wxToggleButton(sort_box->GetStaticBox(), wxID_ANY, to_wx(_("Ascending")));
    ascending_->Bind(wxEVT_TOGGLEBUTTON,
                     [this](wxCommandEvent&) { set_ascending(ascending_->GetValue()); });
    sort_row->Add(ascending_, 0, wxALL, 5);
    sort_box->Add(sort_row, 0, wxEXPAND);

    auto* label = new wxStaticText(pane, wxID_ANY, title_);
    std::vector<ColumnDefn<ContentItem>> columns;
    // These titles are shown as they are in every language.
    columns.emplace_back("Excerpt", "left", 250,
                         ColumnDefn<ContentItem>::Converter(
                             [](const ContentItem& i) { return excerpt(i.content); }));
    if (by_book_) {
        columns.emplace_back(
            _("Book"), "left", 300,
            ColumnDefn<ContentItem>::Converter([](const ContentItem& i) { return i.book_title; }));
    }
    columns.emplace_back("Section", "left", 200, &ContentItem::section_title);
    columns.emplace_back("Page", "center", 150,
                         ColumnDefn<ContentItem>::Converter([](const ContentItem& i) {
                             // Page numbers are stored from zero, so page 0 is shown as 1.
                             return std::to_string(i.page_number + 1);
                         }));
    columns.emplace_back("Added", "right", 200,
                         ColumnDefn<ContentItem>::Converter([](const ContentItem& i) {
                             return format_annotation_date(i.date_created);
                         }));
    list_ =
        new ListView(pane, wxID_ANY, std::move(columns), {}, wxDefaultPosition, wxSize(700, 300));
    ::lexivore::gui::label_control(list_, label);
    sizer->Add(label, 0, wxALL, 5);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 5);
    list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent&) { activate_selected(); });

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    const auto add_button = [&](const std::string& text, std::function<void()> action) {
        auto* button = new wxButton(pane, wxID_ANY, to_wx(text));
        button->Bind(wxEVT_BUTTON, [action = std::move(action)](wxCommandEvent&) { action(); });
        buttons->Add(button, 0, wxALL, 5);
        item_buttons_.push_back(button);
    };
    add_button(_("&View..."), [this] { view_selected(false); });
    if (editable_) add_button(_("&Edit..."), [this] { view_selected(true); });
    add_button(_("&Delete..."), [this] { delete_selected(); });
    add_button(_("E&xport..."), [this] { export_items(); });
    sizer->Add(buttons, 0, wxALL, 5);

    Bind(wxEVT_CHAR_HOOK, &AnnotationWithContentDialog::on_char_hook, this);
    // Comes last because refresh() uses the list, the buttons and the toggles created above.
    refresh();
}

void AnnotationWithContentDialog::refresh() {
    std::vector<ContentItem> items;
    try {
        // If the query fails, items stays empty, so the user sees an empty list with its buttons
        // disabled, not rows left from the previous filter.
        items = annotator_->items(state_.filter_criteria, state_.sort_criteria, state_.asc);
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to list annotations", error);
    }
    list_->set_objects(std::move(items));
    const bool any = !list_->objects().empty();
    // Includes Export, which has nothing to write when the list is empty.
    for (auto* button : item_buttons_) button->Enable(any);
    ascending_->SetValue(state_.asc);
    // Makes the separate toggles act as a radio group. SetValue() sends no toggle event, so this
    // does not lead back into press_sort().
    for (auto& [criteria, toggle] : sort_toggles_)
        toggle->SetValue(criteria == state_.sort_criteria);
}

void AnnotationWithContentDialog::refresh_choices() { filter_panel_->refresh_choices(); }

void AnnotationWithContentDialog::press_sort(AnnotationSortCriteria sort) {
    // Releasing the pressed toggle keeps its order.
    state_.sort_criteria = sort;
    refresh();
}

void AnnotationWithContentDialog::set_ascending(bool asc) {
    state_.asc = asc;
    refresh();
}

void AnnotationWithContentDialog::view_selected(bool edit) {
    const ContentItem* item = list_->get_selected();
    if (item == nullptr) {
        wxBell();
        return;
    }
    // Copied because the pointer leads to an item held by the list, and the modal dialog below
    // runs its own event loop before the item is used again.
    const ContentItem chosen = *item;
    ViewAndEditAnnotationDialog dialog(this, to_wx(edit ? _("Editing") : _("View")), chosen,
                                       annotator_->tags_of(chosen.id), edit);
    if (dialog.ShowModal() != wxID_OK || !dialog.result()) return;
    annotator_->set_content(chosen.id, dialog.result()->content);
    annotator_->set_tags(chosen.id, dialog.result()->tags);
    // An edit can change which tags exist, so the choices are reloaded along with the rows.
    // Removing an item does the same.
    refresh_choices();
    refresh();
}

void AnnotationWithContentDialog::delete_selected() {
    const ContentItem* item = list_->get_selected();
    if (item == nullptr) return;
    // Only the id is needed after the question, so it is taken before the message box opens and
    // the pointer is not used again.
    const auto id = item->id;
    const int answer = wxMessageBox(
        to_wx(_("This action can not be reverted.\nAre you sure you want to remove this item?")),
        to_wx(_("Delete Annotation?")), wxYES_NO | wxICON_WARNING, this);
    if (answer != wxYES) return;
    annotator_->remove(id);
    refresh_choices();
    refresh();
}

void AnnotationWithContentDialog::edit_tags_selected() {
    const ContentItem* item = list_->get_selected();
    if (item == nullptr) return;
    const auto id = item->id;
    std::string current;
    for (const auto& tag : annotator_->tags_of(id)) current += (current.empty() ? "" : " ") + tag;
    wxTextEntryDialog dialog(this, to_wx(_("Tags")), to_wx(_("Edit Tags")), to_wx(current));
    if (dialog.ShowModal() != wxID_OK) return;
    annotator_->set_tags(id, dialog.GetValue().utf8_string());
    refresh_choices();
}

void AnnotationWithContentDialog::copy_selected() {
    const ContentItem* item = list_->get_selected();
    if (item == nullptr) return;
    const wxString text = to_wx(item->content);
    try {
        // Closes the clipboard when the block is left, including by the early return and the
        // exceptions below.
        wxClipboardLocker locker;
        if (!locker) throw RuntimeError("The clipboard cannot be opened");
        if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT)) {
            wxTextDataObject held;
            // Text that is already on the clipboard is not written again, and no sound is played
            // for it.
            if (wxTheClipboard->GetData(held) && held.GetText() == text) return;
        }
        // The clipboard takes ownership of the new data object, so it must not be deleted here.
        if (!wxTheClipboard->SetData(new wxTextDataObject(text))) {
            throw RuntimeError("The clipboard refused the text");
        }
        // Asks the system to keep the text available after the program exits.
        wxTheClipboard->Flush();
        play_sound("clipboard");
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to copy annotation text to the clipboard", error);
    }
}

void AnnotationWithContentDialog::export_items() {
    if (list_->objects().empty()) return;
    ExportNotesDialog dialog(this, to_wx(_("Export Options")));
    if (dialog.ShowModal() != wxID_OK || !dialog.result()) {
        // Cancelling the options rings the bell, while an empty list returned silently above.
        wxBell();
        return;
    }
    const auto choice = *dialog.result();
    try {
        // Exports the rows as listed, so the current filter and order decide what is written. The
        // criteria are also handed to the renderer.
        auto renderer = choice.renderer->make(annotator_->export_items(list_->objects()),
                                              choice.options, state_.filter_criteria);
        const auto path = renderer->render_to_file();
        if (choice.open_after) file_launcher().open(path);
    } catch (const std::exception& error) {
        // Unlike a failed listing or copy, a failed export is also shown to the user. A failure to
        // open the finished file ends up here too.
        log_exception(*log(), "Failed to export annotations", error);
        wxMessageBox(to_wx(error.what()), to_wx(_("Error")), wxOK | wxICON_ERROR, this);
    }
}

void AnnotationWithContentDialog::activate_selected() {
    const ContentItem* item = list_->get_selected();
    if (item == nullptr) return;
    // Stored as a copy, because it is read after the modal loop has ended, not from the list's
    // current selection.
    activated_ = *item;
    EndModal(wxID_OK);
}

void AnnotationWithContentDialog::go_to_activated() {
    if (activated_) go_to(*activated_);
}

// The hook sees keys before the focused control does. They are taken only while the list has focus
// and a row is selected, so Delete or Ctrl+C in a filter field still edits text there. Keys not
// handled are skipped to keep their normal effect.
void AnnotationWithContentDialog::on_char_hook(wxKeyEvent& event) {
    wxWindow* focus = wxWindow::FindFocus();
    // On some platforms the focus sits on an inner window of the list control, so descendants
    // count as well.
    const bool in_list = focus != nullptr && (focus == list_ || list_->IsDescendant(focus));
    if (!in_list || list_->get_selected() == nullptr) {
        event.Skip();
        return;
    }
    const int code = event.GetKeyCode();
    if (code == WXK_F6) {
        filter_panel_->first_field()->SetFocus();
    } else if (code == WXK_F2) {
        edit_tags_selected();
    } else if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE) {
        delete_selected();
    } else if (event.GetModifiers() == wxMOD_CONTROL && (code == 'C' || code == 'c')) {
        copy_selected();
    } else {
        event.Skip();
    }
}

// Climbs the parent chain, so it also works when other windows lie between the dialog and the
// viewer. The result is null if there is no viewer or it has no services yet, and the go_to()
// overrides then do nothing.
AnnotationService* AnnotationWithContentDialog::service() const {
    for (wxWindow* w = GetParent(); w != nullptr; w = w->GetParent()) {
        if (auto* window = dynamic_cast<::lexivore::gui::book_viewer::BookViewerWindow*>(w)) {
            if (window->services() == nullptr) return nullptr;
            return window->services()->get_service_as<AnnotationService>("annotation");
        }
    }
    return nullptr;
}

// The true flag places the caret at the comment's position as well as selecting its range, if it
// has one.
void CommentsDialog::go_to(const ContentItem& item) {
    if (auto* s = service()) s->go_to_item(item, true);
}

// The false flag selects the highlight's range without a separate caret move.
void QuotesDialog::go_to(const ContentItem& item) {
    if (auto* s = service()) s->go_to_item(item, false);
}

// No book was open when this list was built, so the item's own book is opened first. The annotator
// tells whether the item is a comment, which decides how the later jump lands.
void GenericAnnotationWithContentDialog::go_to(const ContentItem& item) {
    if (auto* s = service()) s->open_book_at(item, annotator_->comments());
}

}  // namespace lexivore::annotation::gui

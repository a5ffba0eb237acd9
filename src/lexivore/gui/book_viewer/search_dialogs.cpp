/*
 * Holds the two ends of a search: one dialog gathers the term, options and range into a
 * SearchRequest, the other lists results as they come in and opens the one chosen. Result sets are
 * fed in through addResultSet, which fills the list and moves the gauge, and search_finished or
 * search_failed ends the run. Single-page documents take their own path in both dialogs: a text
 * range in the request, a blank page column and a pulsing gauge.
 */
#include "lexivore/gui/book_viewer/search_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/document/base_document.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"

namespace lexivore::gui::book_viewer {

SearchBookDialog::SearchBookDialog(wxWindow* parent, document::BaseDocument& document, const wxString& title)
    : SimpleDialog(parent, title), document_(document) {
    // Called once document_ is set, because addControls needs it for the range control. A virtual
    // call made from the base constructor would not reach this class's override.
    build();
}

SearchBookDialog::~SearchBookDialog() = default;

void SearchBookDialog::addControls(wxPanel* pane) {
    wxSizer* sizer = pane->GetSizer();
    auto* label = new wxStaticText(pane, wxID_ANY, to_wx(_("Search term:")));
    sizer->Add(label, 0, wxALL, 5);
    wxArrayString choices;
    for (const auto& term : config::get_or<std::vector<std::string>>("history", "recent_terms", {})) choices.Add(to_wx(term));
    search_term = new wxComboBox(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(250, -1), choices,
                                 wxCB_DROPDOWN);
    sizer->Add(search_term, 0, wxEXPAND | wxALL, 5);
    label_control(search_term, label);

    case_sensitive = new wxCheckBox(pane, wxID_ANY, to_wx(_("Case sensitive")));
    whole_word = new wxCheckBox(pane, wxID_ANY, to_wx(_("Match whole word only")));
    is_regex = new wxCheckBox(pane, wxID_ANY, to_wx(_("Regular expression")));
    for (wxCheckBox* box : {case_sensitive, whole_word, is_regex}) {
        sizer->Add(box, 0, wxALL, 5);
        set_accessible_name(box, label_to_name(box->GetLabel()));
    }
    is_regex->Bind(wxEVT_CHECKBOX, &SearchBookDialog::on_regex, this);

    range_ = std::make_unique<PageRangeControl>(pane, document_);
    Bind(wxEVT_BUTTON, &SearchBookDialog::on_cancel, this, wxID_CANCEL);
    search_term->SetFocus();
}

void SearchBookDialog::on_regex(wxCommandEvent& event) {
    // A pattern has its own word boundaries.
    if (event.IsChecked()) whole_word->SetValue(false);
    whole_word->Enable(!event.IsChecked());
}

void SearchBookDialog::on_cancel(wxCommandEvent& event) {
    // Returning without Skip() stops the cancel here and keeps the dialog open until the range
    // control agrees to close.
    if (range_ && !range_->ShouldCloseParentDialog()) return;
    event.Skip();
}

document::SearchRequest SearchBookDialog::GetValue() const {
    document::SearchRequest request;
    // Spaces at both ends are dropped, for patterns too, so a term of blanks alone becomes empty.
    request.term = from_wx(search_term->GetValue().Strip(wxString::both));
    request.is_regex = is_regex->GetValue();
    request.case_sensitive = case_sensitive->GetValue();
    request.whole_word = whole_word->GetValue();
    const auto [from_page, to_page] = range_->get_page_range();
    request.from_page = from_page;
    request.to_page = to_page;
    // Set only for single-page documents, where page numbers cannot narrow the search.
    if (document_.is_single_page_document()) request.text_range = range_->get_text_range();
    return request;
}

// ---------------------------------------------------------------------------------------------

SearchResultsDialog::SearchResultsDialog(ShowFunction show, int num_steps,
                                         std::shared_ptr<document::BaseDocument> document, wxWindow* parent,
                                         const wxString& title)
    : Dialog(parent, title),
      show_(std::move(show)),
      num_steps_(std::max(num_steps, 1)),
      document_(std::move(document)),
      is_single_page_(document_->is_single_page_document()),
      has_sections_(document_->has_toc_tree()) {
    build();
}

void SearchResultsDialog::addControls(wxSizer* sizer, wxWindow* parent) {
    auto* label = new wxStaticText(parent, wxID_ANY, to_wx(_("Search Results")));
    sizer->Add(label, 0, wxALIGN_CENTER | wxALL, 5);
    list_ = new DialogListCtrl(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 250));
    // The column order is a contract: addResult fills its row in this order, and on_activated
    // reads the page number back from column 0.
    list_->AppendTextColumn(to_wx(_("Page")), wxDATAVIEW_CELL_INERT, 100, wxALIGN_LEFT);
    list_->AppendTextColumn(to_wx(_("Text")), wxDATAVIEW_CELL_INERT, 100, wxALIGN_CENTER);
    if (has_sections_) list_->AppendTextColumn(to_wx(_("Section")), wxDATAVIEW_CELL_INERT, 100, wxALIGN_LEFT);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 10);
    label_control(list_, label);
    auto* progress_label = new wxStaticText(parent, wxID_ANY, to_wx(_("Search Progress:")));
    sizer->Add(progress_label, 0, wxEXPAND | wxALL, 5);
    gauge_ = new wxGauge(parent, wxID_ANY, is_single_page_ ? 100 : num_steps_, wxDefaultPosition, wxDefaultSize,
                         wxGA_HORIZONTAL | wxGA_SMOOTH);
    sizer->Add(gauge_, 0, wxEXPAND | wxALL, 10);
    label_control(gauge_, progress_label);
    list_->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, &SearchResultsDialog::on_activated, this);
}

wxStdDialogButtonSizer* SearchResultsDialog::getButtons(wxWindow* parent) {
    auto* sizer = new wxStdDialogButtonSizer();
    // The cancel id lets Escape work as this button does.
    auto* close = new wxButton(parent, wxID_CANCEL, "&Close");
    sizer->AddButton(close);
    sizer->Realize();
    // An empty list would be read as an empty table while the search runs; the first result
    // brings the focus to the list.
    close->SetFocus();
    return sizer;
}

void SearchResultsDialog::addResultSet(const std::vector<document::SearchResult>& results) {
    for (const auto& result : results) addResult(result);
    // One call counts as one step, even with no results, so with num_steps_ at 4 the fourth call
    // fills the gauge. Further calls leave it full.
    if (!is_single_page_ && gauge_->GetValue() < gauge_->GetRange()) gauge_->SetValue(gauge_->GetValue() + 1);
}

void SearchResultsDialog::addResult(const document::SearchResult& result) {
    // Results that arrive while the dialog is hidden, as after closing, are dropped.
    if (!IsShown()) return;
    std::lock_guard lock(list_lock_);
    wxVector<wxVariant> row;
    row.push_back(is_single_page_ ? wxString() : wxString::Format("%zu", result.page + 1));
    row.push_back(to_wx(result.excerpt));
    if (has_sections_) {
        std::string section = result.section;
        if (is_single_page_) {
            if (auto* single = dynamic_cast<document::SinglePageDocument*>(document_.get())) {
                // In a single-page document the section is looked up from the result's position;
                // if none is found, the section given with the result stays.
                if (auto found = single->get_section_at_position(result.position)) section = found->title;
            }
        }
        row.push_back(to_wx(section));
    }
    // The position travels as the item's data, so on_activated can find it without a separate list
    // of results.
    list_->AppendItem(row, static_cast<wxUIntPtr>(result.position));
    if (list_->GetItemCount() == 1) list_->set_focused_item(0);
    if (is_single_page_) gauge_->Pulse();
}

void SearchResultsDialog::search_finished(const wxString& title) {
    // Setting a value also ends the pulsing used for single-page documents.
    gauge_->SetValue(gauge_->GetRange());
    SetTitle(title);
}

void SearchResultsDialog::search_failed(const wxString& message) {
    // A range of 1 with value 1 gives a full, still gauge however many steps were left.
    gauge_->SetRange(1);
    gauge_->SetValue(1);
    SetTitle(message);
}

void SearchResultsDialog::on_activated(wxDataViewEvent& event) {
    const int row = list_->ItemToRow(event.GetItem());
    if (row == wxNOT_FOUND) return;
    // Numbers here are one-based as displayed: a cell with 12 opens page index 11. A single-page
    // document, whose cell is blank, keeps 1 and opens index 0.
    std::size_t page = 1;
    if (!is_single_page_) {
        unsigned long number = 1;
        if (list_->GetTextValue(static_cast<unsigned>(row), 0).ToULong(&number) && number > 0) page = number;
    }
    const auto position = static_cast<std::size_t>(list_->GetItemData(event.GetItem()));
    // Copied, like the position above, because the members may be gone after Destroy(). The dialog
    // closes first, so the callback runs with it out of the way.
    const ShowFunction show = show_;
    Close();
    Destroy();
    show(page - 1, position);
}

}  // namespace lexivore::gui::book_viewer

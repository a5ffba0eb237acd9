/*
 * Builds the bookshelf's modal forms and turns what the user enters into plain values. The
 * constructors store the data to show, addControls creates the widgets from it, and the
 * ShowModal_result methods show the form and read the widgets after OK, returning nothing on any
 * other ending. The widget pointers are therefore null until addControls has run. The search
 * results form works differently: activating a hit resolves it to a URI and opens that in a new
 * reader while the form stays in charge of its lists.
 */
#include "lexivore/bookshelf/gui/bookshelf_dialogs.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "lexivore/announce.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/list_views.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/text.h"

namespace lexivore::bookshelf::gui {

using ::lexivore::gui::to_wx;

namespace {

// Trim changes the string in place, so it works on a copy; true strips the right end and false the
// left. Inside this namespace it hides the string_view version declared with the models.
std::string trimmed(const wxString& text) {
    wxString copy = text;
    copy.Trim(true).Trim(false);
    return copy.utf8_string();
}

std::vector<std::string> all_category_names() {
    std::vector<std::string> names;
    // A failed read is logged and not passed on, so the form still opens, with no suggestions, and
    // a name can be typed by hand.
    try {
        for (auto& category : Category::get_all()) names.push_back(std::move(category.name));
    } catch (const std::exception& error) {
        get_logger("bookshelf")->error("Failed to read the reading lists: {}", error.what());
    }
    return names;
}

wxComboBox* make_category_combo(wxWindow* parent, const std::vector<std::string>& names) {
    wxArrayString choices;
    for (const auto& name : names) choices.Add(to_wx(name));
    // Without the read-only style the text stays editable, so a reading list that is not among the
    // choices can be entered.
    auto* combo = new wxComboBox(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, choices,
                                 wxCB_DROPDOWN);
    ::lexivore::gui::set_accessible_name(combo, to_wx(_("Reading List")));
    return combo;
}

wxCheckBox* make_index_check(wxWindow* parent, bool can_fts_index) {
    // When indexing is not possible the box is shown undetermined and disabled. wxWidgets accepts
    // the undetermined state only on a box created with the three-state style, so the style has to
    // be chosen here, before the value is set.
    auto* check = new wxCheckBox(parent, wxID_ANY, to_wx(_("Add to full-text search index")), wxDefaultPosition,
                                 wxDefaultSize, can_fts_index ? 0 : wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER);
    if (can_fts_index) {
        check->SetValue(true);
    } else {
        check->Set3StateValue(wxCHK_UNDETERMINED);
        check->Enable(false);
    }
    return check;
}

wxStdDialogButtonSizer* close_button(wxWindow* parent) {
    auto* buttons = new wxStdDialogButtonSizer;
    // wxID_CANCEL lets Escape close the dialog as well as the button.
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    // Realize lays out the buttons added so far, so it comes after AddButton.
    buttons->Realize();
    return buttons;
}

}  // namespace

// Walks from space to space: "a  b" gives the parts "a", "" and "b", of which the empty one is
// dropped, leaving "a" and "b". A name cannot contain a space, since "to read" becomes two
// collections, and repeated names are kept.
std::vector<std::string> split_collection_names(const std::string& text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    // A start equal to the size is allowed: after "a " the last part begins at 2, is empty and is
    // dropped, and the search for a further space ends the loop.
    while (start <= text.size()) {
        const auto end = text.find(' ', start);
        const auto part = trimmed(to_wx(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (!part.empty()) names.push_back(part);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return names;
}

// Stored reading lists are read only when `categories` is absent; a given list is used as it is,
// even when empty.
EditDocumentClassificationDialog::EditDocumentClassificationDialog(
    wxWindow* parent, const wxString& title, std::optional<std::vector<std::string>> categories,
    std::optional<std::string> given_category, std::vector<std::string> tags_names, bool can_fts_index)
    : SimpleDialog(parent, title),
      categories_(categories ? std::move(*categories) : all_category_names()),
      given_category_(std::move(given_category)),
      tags_names_(std::move(tags_names)),
      can_fts_index_(can_fts_index) {}

void EditDocumentClassificationDialog::addControls(wxPanel* pane) {
    auto* grid = new wxFlexGridSizer(2, 5, 5);
    grid->AddGrowableCol(1);
    grid->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Reading List"))), 0, wxALIGN_CENTER_VERTICAL);
    category_combo = make_category_combo(pane, categories_);
    grid->Add(category_combo, 1, wxEXPAND);
    grid->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Collections"))), 0, wxALIGN_CENTER_VERTICAL);
    // Joined with the separator that split_collection_names splits at, so "a" and "b" are shown as
    // "a b" and read back as two names.
    std::string joined;
    for (const auto& name : tags_names_) joined += (joined.empty() ? "" : " ") + name;
    tags_text = new wxTextCtrl(pane, wxID_ANY, to_wx(joined));
    ::lexivore::gui::set_accessible_name(tags_text, to_wx(_("Collections")));
    grid->Add(tags_text, 1, wxEXPAND);
    pane->GetSizer()->Add(grid, 1, wxEXPAND | wxALL, 5);
    index_check = make_index_check(pane, can_fts_index_);
    pane->GetSizer()->Add(index_check, 0, wxALL, 5);
    // The combo is editable, so the given name is shown even if it is not one of the choices.
    if (given_category_) category_combo->SetValue(to_wx(*given_category_));
}

std::optional<local_bookshelf::Classification> EditDocumentClassificationDialog::ShowModal_result() {
    if (ShowModal() != wxID_OK) return std::nullopt;
    local_bookshelf::Classification result;
    // A blank reading list leaves the category unset, which keeps it distinct from a name.
    const auto category = trimmed(category_combo->GetValue());
    if (!category.empty()) result.category = category;
    result.tags = split_collection_names(tags_text->GetValue().utf8_string());
    // The enabled state is tested first, so that the undetermined box shown when indexing is not
    // possible counts as no.
    result.should_add_to_fts = index_check->IsEnabled() && index_check->GetValue();
    return result;
}

AddFolderToLocalBookshelfDialog::AddFolderToLocalBookshelfDialog(wxWindow* parent, const wxString& title,
                                                                 std::vector<std::string> categories)
    : SimpleDialog(parent, title), categories_(std::move(categories)) {}

void AddFolderToLocalBookshelfDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    sizer->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Select a folder:"))), 0, wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    folder_text = new wxTextCtrl(pane, wxID_ANY);
    ::lexivore::gui::set_accessible_name(folder_text, to_wx(_("Select a folder:")));
    auto* browse = new wxButton(pane, wxID_ANY, "Browse...");
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The chooser starts at the folder already in the field, and only OK overwrites that text.
        wxDirDialog chooser(this, to_wx(_("Select a folder:")), folder_text->GetValue());
        if (chooser.ShowModal() == wxID_OK) folder_text->SetValue(chooser.GetPath());
    });
    row->Add(folder_text, 1, wxEXPAND | wxRIGHT, 5);
    row->Add(browse, 0);
    sizer->Add(row, 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Reading List"))), 0, wxALL, 5);
    category_combo = make_category_combo(pane, categories_);
    sizer->Add(category_combo, 0, wxEXPAND | wxALL, 5);
    // Always enabled and ticked at first, which is why ShowModal_result reads its value without
    // testing whether it is enabled.
    index_check = make_index_check(pane, true);
    sizer->Add(index_check, 0, wxALL, 5);
}

std::optional<local_bookshelf::FolderImport> AddFolderToLocalBookshelfDialog::ShowModal_result() {
    if (ShowModal() != wxID_OK) return std::nullopt;
    const std::filesystem::path folder = folder_text->GetValue().utf8_string();
    std::error_code error;
    // The error_code overload makes a path that cannot be examined count as no folder instead of
    // throwing. The caller gets the same empty result as for Cancel.
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    local_bookshelf::FolderImport result{folder, std::nullopt, index_check->GetValue()};
    // " Fiction" must not make a second list.
    const auto category = trimmed(category_combo->GetValue());
    if (!category.empty()) result.category = category;
    return result;
}

SearchBookshelfDialog::SearchBookshelfDialog(wxWindow* parent, const wxString& title) : SimpleDialog(parent, title) {}

void SearchBookshelfDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    sizer->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Search"))), 0, wxALL, 5);
    query_text = new wxTextCtrl(pane, wxID_ANY);
    ::lexivore::gui::set_accessible_name(query_text, to_wx(_("Search")));
    sizer->Add(query_text, 0, wxEXPAND | wxALL, 5);
    // The check boxes below are children of the static box and not of the pane, as wxWidgets
    // advises for controls placed inside a static box sizer.
    auto* box = ::lexivore::gui::make_sized_static_box(pane, to_wx(_("Search Field")));
    title_check = new wxCheckBox(box->GetStaticBox(), wxID_ANY, to_wx(_("Title")));
    content_check = new wxCheckBox(box->GetStaticBox(), wxID_ANY, to_wx(_("Content")));
    title_check->SetValue(true);
    content_check->SetValue(true);
    box->Add(title_check, 0, wxALL, 5);
    box->Add(content_check, 0, wxALL, 5);
    sizer->Add(box, 0, wxEXPAND | wxALL, 5);
}

std::optional<local_bookshelf::SearchQuery> SearchBookshelfDialog::ShowModal_result() {
    if (ShowModal() != wxID_OK) return std::nullopt;
    const auto query = query_text->GetValue().utf8_string();
    // Trimming only decides whether the query is blank; the text returned keeps the spaces the
    // user typed.
    if (trimmed(query_text->GetValue()).empty()) return std::nullopt;
    return local_bookshelf::SearchQuery{query, title_check->GetValue(), content_check->GetValue()};
}

// Reads the hit's document anew, so a document deleted since the search gives no URI. Errors from
// the reads pass to the caller, which has to catch them.
std::optional<document::DocumentUri> search_result_uri(const FullTextSearchResult& result, bool title_hit) {
    const auto doc = result.document();
    if (!doc) return std::nullopt;
    // A copy, to which the page and position arguments are added below.
    auto uri = doc->uri;
    std::int64_t page = 0;
    std::int64_t position = 0;
    // Title hits skip the lookup and keep 0 for both values.
    if (!title_hit) {
        page = result.page_index;
        // The snippet is converted because positions count code points and not UTF-8 bytes: in
        // "Été. The moon" the snippet "The moon" starts at 5, though its byte offset is 7. A
        // snippet not found in the page gives 0.
        position = Page::get_text_start_position(result.page_id, utils::utf8_to_utf32(result.snippet.value_or("")));
    }
    uri.openner_args.set("page", page);
    uri.openner_args.set("position", position);
    return uri;
}

namespace {

using ResultsList = ::lexivore::gui::ImmutableObjectListView<FullTextSearchResult>;

// Builds one tab with its own list; `title_hits` is captured by the open handler and decides how
// that tab's hits are turned into URIs.
void add_results_page(wxNotebook* notebook, const wxString& tab, const wxString& label,
                      std::vector<FullTextSearchResult> results, bool title_hits) {
    auto* page = new wxPanel(notebook);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(page, wxID_ANY, label), 0, wxALL, 5);
    // Page indexes count from 0, so index 0 is shown as page 1.
    auto* list = new ResultsList(
        page, wxID_ANY,
        {{_("Snippet"), "left", 255,
          [](const FullTextSearchResult& r) { return r.snippet.value_or(""); }},
         {_("Title"), "center", 255,
          [](const FullTextSearchResult& r) { return r.document_title.value_or(""); }},
         {_("Page"), "right", 120,
          [](const FullTextSearchResult& r) { return std::to_string(r.page_index + 1); }}});
    list->set_objects(std::move(results), 0, false);
    ::lexivore::gui::set_accessible_name(list, label);
    // The generic parameter lets one handler serve both the activation event and the key event. It
    // is bound to the list it captures, so the pointer stays valid whenever it runs.
    const auto open = [list, title_hits](auto&) {
        const auto* result = list->get_selected();
        if (!result) return;
        std::optional<document::DocumentUri> uri;
        // The lookup reads the bookshelf and may throw. The exception is stopped here, before it
        // leaves the event handler, and the empty `uri` then leads to the same announcement as a
        // missing document.
        try {
            uri = search_result_uri(*result, title_hits);
        } catch (const std::exception& error) {
            get_logger("bookshelf")->error("Failed to open a search result: {}", error.what());
        }
        if (!uri) {
            // Removed while the results were shown.
            announce(_("Document not found"));
            return;
        }
        announce("Openning document...");
        play_sound("navigation");
        EBookReader::open_document_in_a_new_instance(*uri);
    };
    list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, open);
    // The hook sees Enter before the dialog can treat it as a press of its default button. Other
    // keys must be skipped, or arrows, Tab and Escape would stop working in the list.
    list->Bind(wxEVT_CHAR_HOOK, [open](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
            open(event);
        } else {
            event.Skip();
        }
    });
    sizer->Add(list, 1, wxEXPAND | wxALL, 5);
    page->SetSizer(sizer);
    notebook->AddPage(page, tab);
}

}  // namespace

BookshelfSearchResultsDialog::BookshelfSearchResultsDialog(wxWindow* parent, const wxString& title,
                                                           std::vector<FullTextSearchResult> title_search_results,
                                                           std::vector<FullTextSearchResult> content_search_results)
    : SimpleDialog(parent, title),
      title_results_(std::move(title_search_results)),
      content_results_(std::move(content_search_results)) {}

void BookshelfSearchResultsDialog::addControls(wxPanel* pane) {
    notebook = new wxNotebook(pane, wxID_ANY);
    // The results are passed by value, so each tab gets a copy and the dialog's own lists stay
    // unchanged.
    add_results_page(notebook, to_wx(_("Title Matches")), to_wx(_("Title matches")), title_results_, true);
    add_results_page(notebook, to_wx(_("Content Matches")), to_wx(_("Content matches")), content_results_, false);
    pane->GetSizer()->Add(notebook, 1, wxEXPAND | wxALL, 5);
}

// There is nothing to confirm here, so Close is the only button.
wxStdDialogButtonSizer* BookshelfSearchResultsDialog::getButtons(wxWindow* parent) { return close_button(parent); }

BundleErrorsDialog::BundleErrorsDialog(wxWindow* parent, const wxString& title,
                                       std::vector<std::pair<std::string, std::string>> info)
    : SimpleDialog(parent, title), info_(std::move(info)) {}

void BundleErrorsDialog::addControls(wxPanel* pane) {
    using Row = std::pair<std::string, std::string>;
    pane->GetSizer()->Add(new wxStaticText(pane, wxID_ANY, to_wx(_("Errors"))), 0, wxALL, 5);
    // Each row pairs a file name (first) with a title (second); the error column ignores the row
    // and shows the same message for all of them.
    auto* list = new ::lexivore::gui::ImmutableObjectListView<Row>(
        pane, wxID_ANY,
        {{_("Error"), "left", 255, [](const Row&) { return _("Failed to copy document"); }},
         {_("File Name"), "center", 255, [](const Row& r) { return r.first; }},
         {_("Title"), "right", 255, [](const Row& r) { return r.second; }}});
    list->set_objects(info_);
    ::lexivore::gui::set_accessible_name(list, to_wx(_("Errors")));
    pane->GetSizer()->Add(list, 1, wxEXPAND | wxALL, 5);
}

wxStdDialogButtonSizer* BundleErrorsDialog::getButtons(wxWindow* parent) { return close_button(parent); }

}  // namespace lexivore::bookshelf::gui

/*
 * Builds two modal dialogs: one collects a search term and a Wikipedia language, the other shows a
 * summary and offers to open the article. Each constructor stores its arguments and then calls
 * build(), and the addControls overrides create the controls from the stored values. In the first
 * dialog the list of codes runs parallel to the visible choice, which is how GetValue turns a
 * selection back into a code. In the second, the address goes either to the caller's callback or,
 * after a check, to the default browser.
 */
#include "lexivore/webservices/gui/wikipedia_dialogs.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>

#include <fmt/format.h>

#include "lexivore/document/link_check.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/webservices/wikipedia_lookup.h"

namespace lexivore::webservices::gui {
namespace {
using lexivore::gui::to_wx;

// Text of whitespace alone returns early, as substr would throw on npos. For "  Ada \n" first is 2
// and the last kept index is 4, so 4 - 2 + 1 = 3 characters remain.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

SearchWikipediaDialog::SearchWikipediaDialog(wxWindow* parent, std::string term, std::string language)
    : SimpleDialog(parent, to_wx(_("Wikipedia Quick Search"))), term_(std::move(term)), language_(std::move(language)) {
    // The virtual addControls reads term_ and language_, so building has to wait until the members
    // are initialised.
    build();
}

void SearchWikipediaDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    auto* term_label = new wxStaticText(pane, wxID_ANY, to_wx(_("Enter term")));
    term_field_ = new wxTextCtrl(pane, wxID_ANY, to_wx(term_));
    lexivore::gui::label_control(term_field_, term_label);
    sizer->Add(term_label, 0, wxALL, 5);
    sizer->Add(term_field_, 0, wxEXPAND | wxALL, 5);

    // The name comes first in the pair so that sorting orders by what the user sees, with the code
    // breaking ties.
    std::vector<std::pair<std::string, std::string>> named;  // display name, code
    for (const auto& code : get_wikipedia_languages()) {
        // A code whose LocaleInfo throws is left out of the choice and of codes_ alike.
        try {
            named.emplace_back(i18n::LocaleInfo(code).description(), code);
        } catch (const std::exception&) {
        }
    }
    std::sort(named.begin(), named.end());
    auto* language_label = new wxStaticText(pane, wxID_ANY, to_wx(_("Choose Wikipedia language")));
    languages_ = new wxChoice(pane, wxID_ANY);
    lexivore::gui::label_control(languages_, language_label);
    // Both lists grow in the same step and order; reordering one alone would make GetValue return
    // the wrong code.
    for (const auto& [name, code] : named) {
        languages_->Append(to_wx(name));
        codes_.push_back(code);
    }
    const std::string wanted = preselected_wikipedia_language(codes_, language_, "en");
    const auto at = std::find(codes_.begin(), codes_.end(), wanted);
    // If the wanted code is not in the list nothing is selected here, and GetValue gives nothing
    // until the user picks a language.
    if (at != codes_.end()) languages_->SetSelection(static_cast<int>(at - codes_.begin()));
    sizer->Add(language_label, 0, wxALL, 5);
    sizer->Add(languages_, 0, wxEXPAND | wxALL, 5);
}

std::optional<std::pair<std::string, std::string>> SearchWikipediaDialog::GetValue() const {
    const std::string term = trimmed(term_field_->GetValue().utf8_string());
    const int selection = languages_->GetSelection();
    if (term.empty() || selection == wxNOT_FOUND) return std::nullopt;
    return std::pair{term, codes_.at(static_cast<std::size_t>(selection))};
}

ViewWikipediaDefinition::ViewWikipediaDefinition(wxWindow* parent, std::string title, std::string summary,
                                                 std::string url,
                                                 std::function<void(const std::string&)> open_in_reader)
    : SimpleDialog(parent, to_wx(fmt::format(fmt::runtime(_("{term} — Wikipedia")), fmt::arg("term", title)))),
      summary_(std::move(summary)),
      url_(std::move(url)),
      open_in_reader_(std::move(open_in_reader)) {
    build();
}

void ViewWikipediaDefinition::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    auto* label = new wxStaticText(pane, wxID_ANY, to_wx(_("Summary")));
    auto* text = new wxTextCtrl(pane, wxID_ANY, to_wx(summary_), wxDefaultPosition, wxSize(500, 200),
                                wxTE_MULTILINE | wxTE_READONLY);
    lexivore::gui::label_control(text, label);
    sizer->Add(label, 0, wxALL, 5);
    sizer->Add(text, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* in_reader = new wxButton(pane, wxID_ANY, to_wx(_("Open in &Lexivore")));
    auto* in_browser = new wxButton(pane, wxID_OPEN, to_wx(_("&Open in Browser")));
    row->Add(in_reader, 0, wxALL, 5);
    row->Add(in_browser, 0, wxALL, 5);
    sizer->Add(row, 0, wxALIGN_CENTER);
    in_reader->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Copied to locals so that what follows EndModal does not depend on the dialog's members.
        const std::string url = url_;
        auto open = open_in_reader_;
        EndModal(wxID_CANCEL);
        if (open) open(url);
    });
    in_browser->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { open_in_browser(); });
    text->SetFocus();
}

wxStdDialogButtonSizer* ViewWikipediaDefinition::getButtons(wxWindow* parent) {
    auto* buttons = new wxStdDialogButtonSizer;
    // The wxID_CANCEL id lets Escape close the dialog too.
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    buttons->Realize();
    return buttons;
}

void ViewWikipediaDefinition::open_in_browser() {
    // The article's address came from the network: it passes the link gate before the browser.
    const auto url = document::allowed_link_url(url_);
    // From here on the address returned by the first check is used, not url_, so the browser gets
    // exactly the text that was checked.
    if (!url || !document::allowed_fetch_url(*url)) {
        wxBell();
        wxMessageBox(to_wx(_("This address cannot be opened in the browser: only http and https addresses are "
                             "allowed.")),
                     to_wx(_("Error")), wxOK | wxICON_WARNING, this);
        return;
    }
    wxLaunchDefaultBrowser(to_wx(*url));
}

}  // namespace lexivore::webservices::gui

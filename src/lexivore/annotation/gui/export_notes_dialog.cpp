/*
 * Collects the export options and hands them back as an ExportChoice; the export itself is not run
 * here. The format's index in the choice control is also its index in exporters::renderers(),
 * which wildcard() and accept() both rely on. Browse fills the path field, and OK closes the
 * dialog only when accept() has found a path and stored the result.
 */
#include "lexivore/annotation/gui/export_notes_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::to_wx;

ExportNotesDialog::ExportNotesDialog(wxWindow* parent, const wxString& title)
    : SimpleDialog(parent, title) {}

void ExportNotesDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    // Adds a ticked check box to the sizer, so the order of the calls is the order on screen and
    // every option starts switched on.
    const auto check = [&](const std::string& label) {
        auto* box = new wxCheckBox(pane, wxID_ANY, to_wx(label));
        box->SetValue(true);
        sizer->Add(box, 0, wxALL, 5);
        return box;
    };
    book_ = check(_("Include book title"));
    section_ = check(_("Include section title"));
    page_ = check(_("Include  page number"));
    tags_ = check(_("Include tags"));

    auto* format_label = new wxStaticText(pane, wxID_ANY, to_wx(_("Output format:")));
    wxArrayString names;
    // Names go in unsorted, in table order; sorting them would break the link between the
    // selection and the renderer.
    for (const auto& info : exporters::renderers()) names.Add(to_wx(info.display_name()));
    format_ = new wxChoice(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, names);
    // A first selection keeps GetSelection() from answering -1, which the casts to size_t would
    // turn into a huge index.
    format_->SetSelection(0);
    ::lexivore::gui::label_control(format_, format_label);
    sizer->Add(format_label, 0, wxALL, 5);
    sizer->Add(format_, 0, wxEXPAND | wxALL, 5);

    auto* path_label = new wxStaticText(pane, wxID_ANY, to_wx(_("Output File")));
    // Read-only, so a path gets in through set_output_file() and not by typing.
    path_ = new wxTextCtrl(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(400, 50),
                           wxTE_MULTILINE | wxTE_READONLY);
    ::lexivore::gui::label_control(path_, path_label);
    auto* browse = new wxButton(pane, wxID_ANY, to_wx(_("&Browse")));
    sizer->Add(path_label, 0, wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(path_, 1, wxEXPAND | wxALL, 5);
    row->Add(browse, 0, wxALL, 5);
    sizer->Add(row, 0, wxEXPAND);
    open_after_ = check(_("Open file after exporting"));

    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_browse(); });
    // The handler does not skip the event, so the dialog's default OK handling does not run and a
    // refused accept() leaves it open.
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { on_ok(); }, wxID_OK);
}

wxString ExportNotesDialog::wildcard() const {
    const auto& info = exporters::renderers().at(static_cast<std::size_t>(format_->GetSelection()));
    // output_ext carries its own dot: ".md" gives the pattern "*.md".
    const wxString pattern = "*" + to_wx(std::string(info.output_ext));
    return to_wx(info.display_name()) + " (" + pattern + ")|" + pattern;
}

void ExportNotesDialog::set_output_file(const wxString& path) {
    path_->SetValue(wxString(path).Strip(wxString::both));
}

void ExportNotesDialog::on_browse() {
    wxFileDialog dialog(this, to_wx(_("Save As")), wxGetHomeDir(), wxEmptyString, wildcard(),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // Cancelling the save dialog keeps the path chosen earlier.
    if (dialog.ShowModal() == wxID_OK) set_output_file(dialog.GetPath());
}

void ExportNotesDialog::choose_format(int index) { format_->SetSelection(index); }

bool ExportNotesDialog::accept() {
    const wxString path = wxString(path_->GetValue()).Strip(wxString::both);
    if (path.empty()) {
        path_->SetFocus();
        wxBell();
        return false;
    }
    ExportChoice choice;
    // Points into the renderers() table instead of copying the entry.
    choice.renderer = &exporters::renderers().at(static_cast<std::size_t>(format_->GetSelection()));
    choice.open_after = open_after_->GetValue();
    choice.options.output_file = std::filesystem::path(path.utf8_string());
    choice.options.include_book_title = book_->GetValue();
    choice.options.include_section_title = section_->GetValue();
    choice.options.include_page_number = page_->GetValue();
    choice.options.include_tags = tags_->GetValue();
    // Set only after the path check, so a refused OK leaves result_ as it was.
    result_ = std::move(choice);
    return true;
}

void ExportNotesDialog::on_ok() {
    if (accept()) EndModal(wxID_OK);
}

}  // namespace lexivore::annotation::gui

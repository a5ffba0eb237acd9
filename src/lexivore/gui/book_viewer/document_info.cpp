/*
 * Builds a modal dialog that shows a document's details as labelled read-only boxes, beside its
 * cover or a stock picture. Title and language are shown every time, while other details without a
 * value are left out. Pressing Open first ends the modal run and leaves the opening itself to a
 * deferred call, which works from its own copies because the dialog may no longer exist by then.
 */
#include "lexivore/gui/book_viewer/document_info.h"

#include <cmath>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "lexivore/document/image_io.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/reader/reader.h"
#include "lexivore/reader/view.h"

namespace lexivore::gui::book_viewer {

namespace {

// For two spaces, "Ann" and a trailing space, begin is 2 and the last kept index 4, so 3
// characters are taken. Blank text must return early, since substr throws when it starts at npos.
std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// An identifier that LocaleInfo rejects with an exception is shown as it stands, so the dialog
// still opens.
std::string language_name(const std::string& identifier) {
    try {
        return i18n::LocaleInfo(identifier).native_name();
    } catch (const std::exception&) {
        return identifier;
    }
}

// The document's own cover wins and gets the larger bounds. A stock picture that cannot be loaded
// is no error for the dialog: the result is empty and addControls leaves the picture out.
std::optional<document::ImageIO> shown_image(const document::DocumentInfo& info) {
    if (info.cover_image) return info.cover_image->make_thumbnail(512, 512);
    try {
        if (auto generic = document::ImageIO::from_filename(images_path("generic_document.png"))) {
            return generic->make_thumbnail(270, 270);
        }
    } catch (const std::exception& e) {
        get_logger("gui")->warn("No default document image: {}", e.what());
    }
    return std::nullopt;
}

}  // namespace

DocumentInfoDialog::DocumentInfoDialog(wxWindow* parent, document::DocumentInfo document_info, View* view,
                                       bool offer_open_action, bool open_in_a_new_instance, const wxString& title,
                                       const wxSize& size)
    : SimpleDialog(parent, title.empty() ? to_wx(_("Document Info")) : title, wxDEFAULT_DIALOG_STYLE,
                   wxDefaultPosition, size),
      info_(std::move(document_info)),
      view_(view),
      offer_open_action_(offer_open_action),
      open_in_a_new_instance_(open_in_a_new_instance) {
    // Comes after the members are set, because the controls are filled from info_ and
    // offer_open_action_.
    build();
}

// All text fields of the dialog are made here, which keeps the visible label, the accessible name
// and the label relation in step. The box is returned so that the caller can style its text.
wxTextCtrl* DocumentInfoDialog::add_field(wxWindow* parent, wxSizer* sizer, const wxString& label,
                                          const std::string& value) {
    auto* text = new wxStaticText(parent, wxID_ANY, label);
    sizer->Add(text, 0, wxEXPAND | wxTOP, 5);
    auto* box = new wxTextCtrl(parent, wxID_ANY, to_wx(value), wxDefaultPosition, wxSize(500, -1),
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_NO_VSCROLL);
    box->SetMinSize(wxSize(500, -1));
    sizer->Add(box, 1, wxEXPAND | wxALL, 5);
    set_accessible_name(box, label_to_name(label));
    set_labelled_by(box, text);
    fields_.push_back({label, box});
    return box;
}

void DocumentInfoDialog::addControls(wxPanel* pane) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->SetMinSize(wxSize(900, -1));
    if (const auto image = shown_image(info_)) {
        cover_ = new ImageViewControl(pane);
        cover_->RenderImageIO(*image);
        row->Add(cover_, 0, wxALL, 5);
        row->AddSpacer(25);
    }
    auto* fields = new wxBoxSizer(wxVERTICAL);

    wxTextCtrl* title = add_field(pane, fields, to_wx(_("Title")), info_.title);
    wxFont title_font = title->GetFont();
    // Half again the default size, rounded: 11 points give 16.5 and so 17.
    title_font.SetPointSize(static_cast<int>(std::lround(title_font.GetPointSize() * 1.5)));
    title_font.SetWeight(wxFONTWEIGHT_EXTRABOLD);
    // SetStyle works on text already present, hence after add_field has filled the box. The null
    // colours leave the current ones unchanged.
    title->SetStyle(0, title->GetLastPosition(), wxTextAttr(wxNullColour, wxNullColour, title_font));

    // The authors are either a list or a single string, and an empty one of either kind adds no
    // field. List entries are trimmed and put on lines of their own; the newline is added only
    // once there is text before it.
    if (const auto* many = std::get_if<std::vector<std::string>>(&info_.authors)) {
        if (!many->empty()) {
            std::string text;
            for (const auto& author : *many) text += (text.empty() ? "" : "\n") + trimmed(author);
            add_field(pane, fields, to_wx(_("Authors")), text);
        }
    } else if (const auto& one = std::get<std::string>(info_.authors); !one.empty()) {
        add_field(pane, fields, to_wx(_("Author")), one);
    }
    if (!info_.description.empty()) {
        wxTextCtrl* description = add_field(pane, fields, to_wx(_("Description")), info_.description);
        wxFont bold = description->GetFont().Bold();
        description->SetStyle(0, description->GetLastPosition(), wxTextAttr(wxNullColour, wxNullColour, bold));
    }
    // A missing count and a count of 0 are treated alike. Passing the test proves that a value is
    // there, so the dereference below is valid.
    if (info_.number_of_sections.value_or(0) != 0) {
        add_field(pane, fields, to_wx(_("Number of Sections")), std::to_string(*info_.number_of_sections));
    }
    if (info_.number_of_pages.value_or(0) != 0) {
        add_field(pane, fields, to_wx(_("Number of Pages")), std::to_string(*info_.number_of_pages));
    }
    add_field(pane, fields, to_wx(_("Language")), language_name(info_.language));
    if (!info_.publisher.empty()) add_field(pane, fields, to_wx(_("Publisher")), info_.publisher);
    if (info_.creation_date) add_field(pane, fields, to_wx(_("Created at")), *info_.creation_date);
    if (info_.publication_date) add_field(pane, fields, to_wx(_("Publication Date")), *info_.publication_date);
    if (offer_open_action_) {
        auto* open = new wxButton(pane, wxID_OPEN, "&Open");
        fields->Add(open, 0, wxALIGN_CENTER | wxALL, 10);
        open->Bind(wxEVT_BUTTON, &DocumentInfoDialog::on_open, this);
    }
    row->Add(fields, 1, wxEXPAND | wxALL, 5);
    // The pane must already have a sizer when it is passed in.
    pane->GetSizer()->Add(row, 1, wxEXPAND);
}

wxStdDialogButtonSizer* DocumentInfoDialog::getButtons(wxWindow* parent) {
    auto* sizer = new wxStdDialogButtonSizer();
    // With wxID_CANCEL the toolkit closes the dialog for this button and for Escape, so no handler
    // is bound.
    sizer->AddButton(new wxButton(parent, wxID_CANCEL, to_wx(_("&Close"))));
    // Must follow the last AddButton, as it lays the buttons out in the platform's order.
    sizer->Realize();
    return sizer;
}

void DocumentInfoDialog::on_open(wxCommandEvent&) {
    EndModal(wxID_OPEN);
    // After the modal run has ended, so that the open does not happen under this dialog.
    // The window may be gone by then.
    auto* as_window = dynamic_cast<wxWindow*>(view_);
    // The weak reference turns null when the window is destroyed, but it is null as well for a
    // view that is no window. is_window keeps the two cases apart, so that such a view is still
    // used.
    wxWeakRef<wxWindow> window(as_window);
    call_after([uri = info_.uri, view = view_, window, is_window = as_window != nullptr,
                new_instance = open_in_a_new_instance_] {
        // A new instance needs only the URI, so this branch works even when the window has gone.
        if (new_instance) {
            EBookReader::open_document_in_a_new_instance(uri);
        } else if (view != nullptr && (!is_window || window)) {
            view->open_uri(uri);
        }
    });
}

}  // namespace lexivore::gui::book_viewer

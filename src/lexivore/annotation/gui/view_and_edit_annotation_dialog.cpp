/*
 * Shows one annotation's text and tags, in one of two forms picked by editable_. The editable form
 * has OK and Cancel, and OK copies the two fields into result_ before closing. The read-only form
 * adds the dates and offers only Close, so its result_ stays empty. Nothing is saved here: the
 * caller reads result() and stores the change.
 */
#include "lexivore/annotation/gui/view_and_edit_annotation_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::to_wx;

// No timestamp gives an empty string, which leaves the date field blank.
std::string format_annotation_date(const std::optional<database::Timestamp>& when) {
    if (!when) return {};
    // The cast brings the stored precision to the system clock's own, the type passed to the
    // formatter.
    return i18n::format_datetime(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(*when), "medium", true);
}

ViewAndEditAnnotationDialog::ViewAndEditAnnotationDialog(wxWindow* parent, const wxString& title,
                                                         ContentItem annotation,
                                                         std::vector<std::string> tags,
                                                         bool editable)
    : SimpleDialog(parent, title),
      annotation_(std::move(annotation)),
      tag_list_(std::move(tags)),
      editable_(editable) {
    // Sets only a least width; -1 leaves the height unrestricted.
    SetMinSize(wxSize(500, -1));
}

void ViewAndEditAnnotationDialog::addControls(wxPanel* pane) {
    auto* sizer = pane->GetSizer();
    // Zero adds no style bit, so the same expression below serves both forms.
    const long read_only = editable_ ? 0 : wxTE_READONLY;
    auto* content_label = new wxStaticText(pane, wxID_ANY, to_wx(_("Content")));
    content_ = new wxTextCtrl(pane, wxID_ANY, to_wx(annotation_.content), wxDefaultPosition,
                              wxSize(480, 150), wxTE_MULTILINE | read_only);
    ::lexivore::gui::label_control(content_, content_label);
    sizer->Add(content_label, 0, wxALL, 5);
    sizer->Add(content_, 1, wxEXPAND | wxALL, 5);

    auto* box = ::lexivore::gui::make_sized_static_box(pane, to_wx(_("Metadata")));
    // The fields are created as children of the static box itself, matching the sizer that lays
    // them out.
    wxWindow* parent = box->GetStaticBox();
    // Builds a labelled field and returns its control; only the tags control is kept, because the
    // date fields are never read back.
    const auto field = [&](const std::string& label, const std::string& value, long style) {
        auto* text_label = new wxStaticText(parent, wxID_ANY, to_wx(label));
        auto* text =
            new wxTextCtrl(parent, wxID_ANY, to_wx(value), wxDefaultPosition, wxDefaultSize, style);
        ::lexivore::gui::label_control(text, text_label);
        box->Add(text_label, 0, wxALL, 5);
        box->Add(text, 0, wxEXPAND | wxALL, 5);
        return text;
    };
    std::string joined;
    // The space goes in front of each tag once there is text before it: "plot" and "hero" give
    // "plot hero", with no blank at either end.
    for (const auto& tag : tag_list_) joined += (joined.empty() ? "" : " ") + tag;
    tags_ = field(_("Tags"), joined, wxTE_MULTILINE | read_only);
    if (!editable_) {
        field(_("Date Created"), format_annotation_date(annotation_.date_created), wxTE_READONLY);
        // Never edited: the field stays empty rather than repeating the creation date.
        field(_("Last updated"), format_annotation_date(annotation_.date_updated), wxTE_READONLY);
    }
    if (editable_) {
        Bind(
            wxEVT_BUTTON,
            [this](wxCommandEvent&) {
                // The content loses its outer white space, while the tags are passed on exactly as
                // typed for the caller to split. An emptied content is not refused here.
                result_ = EditedAnnotation{
                    wxString(content_->GetValue()).Strip(wxString::both).utf8_string(),
                    tags_->GetValue().utf8_string()};
                EndModal(wxID_OK);
            },
            wxID_OK);
    }
}

wxStdDialogButtonSizer* ViewAndEditAnnotationDialog::getButtons(wxWindow* parent) {
    // Only this form gets an OK button, matching the wxID_OK handler bound in addControls().
    if (editable_) return ::lexivore::gui::make_ok_cancel_buttons(parent);
    auto* buttons = new wxStdDialogButtonSizer;
    auto* close = new wxButton(parent, wxID_CANCEL, to_wx(_("&Close")));
    close->SetDefault();
    buttons->AddButton(close);
    buttons->Realize();
    return buttons;
}

}  // namespace lexivore::annotation::gui

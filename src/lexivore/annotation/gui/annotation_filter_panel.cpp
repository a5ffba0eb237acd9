/*
 * Lays out one row of filter fields and turns what they hold into a single callback when Apply is
 * pressed. The by_book flag fixes the layout at construction: the book choice and the section box
 * exclude each other, and the absent one stays a null pointer that later code tests. Suggestions
 * come from the annotator, and a reload keeps what the user had chosen or typed. The panel does no
 * filtering itself.
 */
#include "lexivore/annotation/gui/annotation_filter_panel.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::annotation::gui {

using ::lexivore::gui::to_wx;

namespace {
std::string trimmed(const wxString& text) {
    return wxString(text).Strip(wxString::both).utf8_string();
}
}  // namespace

AnnotationFilterPanel::AnnotationFilterPanel(wxWindow* parent, const ContentAnnotations& annotator,
                                             FilterCallback filter_callback, bool by_book)
    : wxPanel(parent),
      annotator_(annotator),
      callback_(std::move(filter_callback)),
      by_book_(by_book) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    const auto labelled = [&](const std::string& label, wxWindow* control) {
        auto* text = new wxStaticText(this, wxID_ANY, to_wx(label));
        ::lexivore::gui::label_control(control, text);
        row->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
        row->Add(control, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 20);
    };
    if (by_book_) {
        book_ = new wxChoice(this, wxID_ANY);
        labelled(_("Book"), book_);
    }
    tag_ = new wxComboBox(this, wxID_ANY);
    labelled(_("Tag"), tag_);
    if (!by_book_) {
        section_ = new wxComboBox(this, wxID_ANY);
        labelled(_("Section"), section_);
    }
    content_ = new wxTextCtrl(this, wxID_ANY);
    labelled(_("Content"), content_);
    auto* apply_button = new wxButton(this, wxID_ANY, to_wx(_("&Apply")));
    row->Add(apply_button, 0, wxALIGN_CENTER_VERTICAL);
    apply_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply(); });
    SetSizer(row);
    // Must come after the fields are created, since it fills tag_ without a null test.
    refresh_choices();
}

void AnnotationFilterPanel::refresh_choices() {
    if (book_ != nullptr) {
        const int chosen = book_->GetSelection();
        // Row 0 is the blank row and wxNOT_FOUND is negative, so both count as no book. The id is
        // saved rather than the row because rows can shift on a reload.
        const std::optional<std::int64_t> chosen_id =
            chosen > 0 ? std::optional<std::int64_t>(book_ids_[static_cast<std::size_t>(chosen)])
                       : std::nullopt;
        book_->Clear();
        // Runs parallel to the rows of the choice; the 0 only holds the blank row's place and is
        // not passed on as an id.
        book_ids_ = {0};
        book_->Append(wxString());
        int reselect = 0;
        for (const auto& book : annotator_.books()) {
            // The size before the push is the row this book is about to get. With ids {0, 7, 9}
            // and 9 chosen, losing book 7 moves 9 from row 2 to row 1; if 9 itself is gone, the
            // blank row is selected.
            if (chosen_id && *chosen_id == book.id) reselect = static_cast<int>(book_ids_.size());
            book_->Append(to_wx(book.title));
            book_ids_.push_back(book.id);
        }
        book_->SetSelection(reselect);
    }
    const auto fill = [](wxComboBox* box, const std::vector<std::string>& values) {
        // Clear() empties the text of a combo box along with its list, so the typed text is saved
        // and put back. ChangeValue() does that without sending a text event.
        const wxString typed = box->GetValue();
        box->Clear();
        for (const auto& value : values) box->Append(to_wx(value));
        box->ChangeValue(typed);
    };
    fill(tag_, annotator_.tags());
    if (section_ != nullptr) fill(section_, annotator_.sections());
}

wxWindow* AnnotationFilterPanel::first_field() const {
    return book_ != nullptr ? static_cast<wxWindow*>(book_) : static_cast<wxWindow*>(tag_);
}

void AnnotationFilterPanel::apply() {
    std::optional<std::int64_t> book_id;
    if (book_ != nullptr && book_->GetSelection() > 0) {
        book_id = book_ids_[static_cast<std::size_t>(book_->GetSelection())];
    }
    callback_(book_id, trimmed(tag_->GetValue()),
              section_ != nullptr ? trimmed(section_->GetValue()) : std::string(),
              trimmed(content_->GetValue()));
}

}  // namespace lexivore::annotation::gui

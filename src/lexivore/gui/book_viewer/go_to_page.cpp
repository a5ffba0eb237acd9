/*
 * Shows page numbers counted from 1 while callers pass and receive 0-based indexes, so addControls
 * adds one on the way in and GetValue takes it off on the way out.
 */
#include "lexivore/gui/book_viewer/go_to_page.h"

#include <algorithm>

#include <fmt/format.h>
#include <wx/stattext.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui::book_viewer {

GoToPageDialog::GoToPageDialog(wxWindow* parent, std::size_t page_count, std::size_t current, const wxString& title)
    : SimpleDialog(parent, title), page_count_(std::max<std::size_t>(page_count, 1)), current_(current) {
    // Called from this class's constructor because a virtual call made in the base constructor
    // would not reach this addControls.
    build();
}

void GoToPageDialog::addControls(wxPanel* pane) {
    wxSizer* sizer = pane->GetSizer();
    auto* label = new wxStaticText(
        pane, wxID_ANY, to_wx(fmt::format(fmt::runtime(_("Page number, of {total}:")), fmt::arg("total", page_count_))));
    sizer->Add(label, 0, wxALL, 5);
    const int last = static_cast<int>(page_count_);
    // With 12 pages and a current index of 4 the control starts at 5. A count of 0 was raised to
    // 1, so the range 1 to last holds at least one page.
    const int initial = std::clamp(static_cast<int>(current_) + 1, 1, last);
    page_number_ = new EnhancedSpinCtrl(pane, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxSP_ARROW_KEYS, 1, last, initial);
    sizer->Add(page_number_, 1, wxEXPAND | wxALL, 5);
    label_control(page_number_, label);
    page_number_->SetFocus();
}

std::size_t GoToPageDialog::GetValue() const { return static_cast<std::size_t>(std::max(page_number_->GetValue(), 1) - 1); }

}  // namespace lexivore::gui::book_viewer

/*
 * Builds a search dialog's range group and turns what is chosen there into page indices or a text
 * range. The constructor lays out two spin controls and a section tree inside a static box, and
 * the radio handlers enable one half while disabling the other. Both getters read the live
 * controls on each call, so a dialog must ask before its windows are destroyed. The document is
 * held by reference and has to outlive the control.
 */
#include "lexivore/gui/page_range.h"

#include <algorithm>

#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/components.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui {

namespace {

wxStaticText* add_label(wxWindow* parent, wxSizer* sizer, const std::string& text, int flags) {
    auto* label = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text));
    sizer->Add(label, 0, flags | wxALL, 5);
    return label;
}

}  // namespace

// toc_ starts on a null tree because the tree must be a child of the static box, which exists only
// once the body has run that far.
PageRangeControl::PageRangeControl(wxWindow* parent, document::BaseDocument& document)
    : document_(document), root_(document.toc_tree()), toc_(nullptr) {
    wxStaticBoxSizer* box = make_sized_static_box(parent, wxString::FromUTF8(_("Search Range")));
    wxWindow* inside = box->GetStaticBox();
    // At least 1, so that a document reporting no pages still gives the spin controls a valid
    // range of 1 to 1.
    const int page_count = static_cast<int>(std::max<std::size_t>(document.page_count(), 1));

    page_range_radio_ = new wxRadioButton(inside, wxID_ANY, wxString::FromUTF8(_("Page Range")),
                                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    box->Add(page_range_radio_, 0, wxALL, 5);
    auto* pages = new wxBoxSizer(wxHORIZONTAL);
    from_label_ = add_label(inside, pages, _("From:"), wxALIGN_CENTER_VERTICAL);
    from_page_ = new EnhancedSpinCtrl(inside, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                      wxSP_ARROW_KEYS, 1, page_count, 1);
    pages->Add(from_page_, 0, wxALL, 5);
    to_label_ = add_label(inside, pages, _("To:"), wxALIGN_CENTER_VERTICAL);
    to_page_ = new EnhancedSpinCtrl(inside, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS, 1, page_count, page_count);
    pages->Add(to_page_, 0, wxALL, 5);
    box->Add(pages);
    label_control(from_page_, from_label_);
    label_control(to_page_, to_label_);

    section_radio_ = new wxRadioButton(inside, wxID_ANY, wxString::FromUTF8(_("Specific section")));
    box->Add(section_radio_, 0, wxALL, 5);
    section_label_ = add_label(inside, box, _("Select section:"), 0);
    auto* tree = new wxDataViewTreeCtrl(inside, wxID_ANY, wxDefaultPosition, wxSize(-1, 150));
    box->Add(tree, 1, wxEXPAND | wxALL, 5);
    label_control(tree, section_label_);
    toc_ = TocTreeManager(tree);
    toc_.build_tree(root_);
    // In place rather than dropped down, the tree opens on the top-level sections.
    if (root_) tree->Expand(toc_.item_of(root_.get()));

    // GTK keeps one button of a group on; a hidden third one holds "neither chosen yet".
    auto* neither = new wxRadioButton(inside, wxID_ANY, wxEmptyString);
    // Turning this button on turns the other two off: all three belong to the group that
    // wxRB_GROUP opened on the first one.
    neither->SetValue(true);
    neither->Hide();

    page_range_radio_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        enable_page_range(true);
        enable_section(false);
    });
    section_radio_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
        enable_page_range(false);
        enable_section(true);
    });
    enable_page_range(false);
    enable_section(false);
    // Page numbers mean nothing with a single page, so the section half is chosen from the start.
    // SetValue sends no event, hence the direct call to enable_section.
    if (document.is_single_page_document()) {
        page_range_radio_->Disable();
        section_radio_->SetValue(true);
        enable_section(true);
    }
}

void PageRangeControl::enable_page_range(bool enable) {
    for (wxWindow* w : {static_cast<wxWindow*>(from_label_), static_cast<wxWindow*>(from_page_),
                        static_cast<wxWindow*>(to_label_), static_cast<wxWindow*>(to_page_)}) {
        w->Enable(enable);
    }
}

void PageRangeControl::enable_section(bool enable) {
    section_label_->Enable(enable);
    toc_.tree()->Enable(enable);
}

// With neither button chosen the spin controls still count: untouched in a document of 10 pages
// they read 1 and 10, which gives {0, 9}. A section without a pager, or no section at all, also
// gives the whole document.
std::pair<std::size_t, std::size_t> PageRangeControl::get_page_range() const {
    if (document_.is_single_page_document()) return {0, 0};
    const std::size_t last = document_.page_count() > 0 ? document_.page_count() - 1 : 0;
    if (section_radio_->GetValue()) {
        const auto section = toc_.get_selected_item_data();
        if (section && section->pager) return section->pager->astuple();
        return {0, last};
    }
    const auto from = static_cast<std::size_t>(std::max(from_page_->GetValue(), 1) - 1);
    const auto to = static_cast<std::size_t>(std::max(to_page_->GetValue(), 1) - 1);
    return {std::min(from, last), std::min(to, last)};
}

// If a section covers 100 to 200 and its last subsection ends at 450, the range becomes 100 to
// 450. The radio buttons are not looked at here, only the tree's selection.
document::TextRange PageRangeControl::get_text_range() const {
    const auto section = toc_.get_selected_item_data();
    if (!section) return root_ && root_->text_range ? *root_->text_range : document::TextRange();
    document::TextRange range = section->text_range.value_or(document::TextRange());
    // A section's own range ends where its first subsection starts: reach the end of the last
    // one, however deep.
    for (auto last = section->last_child(); last; last = last->last_child()) {
        if (last->text_range) range.stop = std::max(range.stop, last->text_range->stop);
    }
    return range;
}

}  // namespace lexivore::gui

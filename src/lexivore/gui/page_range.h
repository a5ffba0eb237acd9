// The "Search Range" group of search dialogs: a page range or one section of the document.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "lexivore/document/base_document.h"
#include "lexivore/gui/toc_tree.h"

class wxRadioButton;
class wxStaticText;
class wxWindow;

namespace lexivore::gui {

class EnhancedSpinCtrl;

// Not a window: it adds its group to `parent` (and to the parent's sizer) and answers the range
// chosen there. The section chooser is a tree shown in place, so the screen reader walks the
// table of contents as a tree.
class PageRangeControl {
public:
    PageRangeControl(wxWindow* parent, document::BaseDocument& document);

    // Whether Escape or Cancel may close the dialog: nothing of this group drops down, so yes.
    bool ShouldCloseParentDialog() const { return true; }

    // 0-based first and last page.
    std::pair<std::size_t, std::size_t> get_page_range() const;
    // For single-page documents: the chosen section's text with all of its subsections, or the
    // whole table of contents' range when no section is chosen.
    document::TextRange get_text_range() const;

    wxRadioButton* page_range_radio() const { return page_range_radio_; }
    wxRadioButton* section_radio() const { return section_radio_; }
    EnhancedSpinCtrl* from_page() const { return from_page_; }
    EnhancedSpinCtrl* to_page() const { return to_page_; }
    wxDataViewTreeCtrl* section_tree() const { return toc_.tree(); }
    TocTreeManager& toc() { return toc_; }

private:
    void enable_page_range(bool enable);
    void enable_section(bool enable);

    document::BaseDocument& document_;
    std::shared_ptr<document::Section> root_;
    wxRadioButton* page_range_radio_ = nullptr;
    wxRadioButton* section_radio_ = nullptr;
    wxStaticText* from_label_ = nullptr;
    wxStaticText* to_label_ = nullptr;
    EnhancedSpinCtrl* from_page_ = nullptr;
    EnhancedSpinCtrl* to_page_ = nullptr;
    wxStaticText* section_label_ = nullptr;
    TocTreeManager toc_;
};

}  // namespace lexivore::gui

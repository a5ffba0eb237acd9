// The page number form of Go To Page.
#pragma once

#include <cstddef>

#include "lexivore/gui/dialogs.h"

namespace lexivore::gui {
class EnhancedSpinCtrl;
}

namespace lexivore::gui::book_viewer {

class GoToPageDialog : public SimpleDialog {
public:
    // `current` is the 0-based page shown now.
    GoToPageDialog(wxWindow* parent, std::size_t page_count, std::size_t current, const wxString& title);

    // The chosen page, 0-based.
    std::size_t GetValue() const;
    EnhancedSpinCtrl* page_number() const { return page_number_; }

protected:
    void addControls(wxPanel* pane) override;

private:
    std::size_t page_count_;
    std::size_t current_;
    EnhancedSpinCtrl* page_number_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer

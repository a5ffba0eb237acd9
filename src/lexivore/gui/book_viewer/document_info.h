// The summary of a document: its cover and its fields in read-only boxes, and optionally a
// button that opens it.
#pragma once

#include <vector>

#include "lexivore/document/elements.h"
#include "lexivore/gui/dialogs.h"

class wxTextCtrl;

namespace lexivore {
class View;
}

namespace lexivore::gui {
class ImageViewControl;
}

namespace lexivore::gui::book_viewer {

class DocumentInfoDialog : public SimpleDialog {
public:
    DocumentInfoDialog(wxWindow* parent, document::DocumentInfo document_info, View* view = nullptr,
                       bool offer_open_action = false, bool open_in_a_new_instance = false,
                       const wxString& title = wxEmptyString, const wxSize& size = wxSize(750, 750));

    struct Field {
        wxString label;
        wxTextCtrl* box;
    };
    const std::vector<Field>& fields() const { return fields_; }
    // The image shown at the left, nullptr when none could be loaded.
    ImageViewControl* cover() const { return cover_; }

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

private:
    wxTextCtrl* add_field(wxWindow* parent, wxSizer* sizer, const wxString& label, const std::string& value);
    void on_open(wxCommandEvent& event);

    document::DocumentInfo info_;
    View* view_;
    bool offer_open_action_;
    bool open_in_a_new_instance_;
    std::vector<Field> fields_;
    ImageViewControl* cover_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer

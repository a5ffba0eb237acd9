// The export options: what each item shows, the format, the file and whether to open it after.
#pragma once

#include <optional>

#include "lexivore/annotation/exporters/renderers.h"
#include "lexivore/gui/dialogs.h"

class wxCheckBox;
class wxChoice;
class wxTextCtrl;

namespace lexivore::annotation::gui {

struct ExportChoice {
    const exporters::RendererInfo* renderer = nullptr;
    bool open_after = true;
    exporters::ExportOptions options;
};

class ExportNotesDialog : public ::lexivore::gui::SimpleDialog {
  public:
    ExportNotesDialog(wxWindow* parent, const wxString& title);

    // After ShowModal answered wxID_OK; none otherwise.
    std::optional<ExportChoice> result() const { return result_; }
    // The save dialog's file type for the chosen format ("Markdown (*.md)|*.md").
    wxString wildcard() const;
    // What "&Browse" does once the user picked a path (white space removed).
    void set_output_file(const wxString& path);
    void choose_format(int index);
    // What OK does before closing: false (the path field focused, the bell rung) without a path.
    bool accept();

  protected:
    void addControls(wxPanel* pane) override;

  private:
    void on_browse();
    void on_ok();

    wxCheckBox* book_ = nullptr;
    wxCheckBox* section_ = nullptr;
    wxCheckBox* page_ = nullptr;
    wxCheckBox* tags_ = nullptr;
    wxChoice* format_ = nullptr;
    wxTextCtrl* path_ = nullptr;
    wxCheckBox* open_after_ = nullptr;
    std::optional<ExportChoice> result_;
};

}  // namespace lexivore::annotation::gui

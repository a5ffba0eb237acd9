// The Tesseract language manager: a page of installed models (removal) and a page of models that
// can be downloaded (best or fast), in one dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/list_views.h"
#include "lexivore/i18n/locale_info.h"

class wxButton;
class wxNotebook;

namespace lexivore::ocr {

struct TesseractLanguageRow {
    i18n::LocaleInfo language;
    std::string description;
    bool installed = false;
};

class TesseractLanguagePanel : public wxPanel {
  public:
    enum class Mode { installed, downloadable };

    TesseractLanguagePanel(wxWindow* parent, Mode mode);

    // Refills the list; an empty first fill disables the buttons for the dialog's life.
    void populate_list(bool set_focus = true);
    void download(bool best);
    void remove_selected();

    Mode mode() const { return mode_; }
    gui::ImmutableObjectListView<TesseractLanguageRow>* list() const { return list_; }
    const std::vector<wxButton*>& buttons() const { return buttons_; }
    // Called once a download has been handled on the GUI thread (tests wait for it).
    std::function<void()> on_download_handled;

  private:
    Mode mode_;
    gui::ImmutableObjectListView<TesseractLanguageRow>* list_ = nullptr;
    wxPanel* button_panel_ = nullptr;
    std::vector<wxButton*> buttons_;
    bool filled_once_ = false;
};

class TesseractLanguageManager : public gui::SimpleDialog {
  public:
    TesseractLanguageManager(wxWindow* parent, const wxString& title);

    TesseractLanguagePanel* installed_page() const { return installed_; }
    TesseractLanguagePanel* downloadable_page() const { return downloadable_; }
    wxNotebook* notebook() const { return notebook_; }

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

  private:
    wxNotebook* notebook_ = nullptr;
    TesseractLanguagePanel* installed_ = nullptr;
    TesseractLanguagePanel* downloadable_ = nullptr;
};

}  // namespace lexivore::ocr

// The OCR options dialog: recognition languages, page zoom, image filters, the engine's own
// options and whether to keep the choices until the document closes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include "lexivore/gui/dialogs.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"
#include "lexivore/ocr_engines/ocr_records.h"

namespace lexivore::ocr {

class OCROptionsDialog : public gui::SimpleDialog {
  public:
    OCROptionsDialog(wxWindow* parent, const wxString& title, ocr_engines::OcrEngineClass engine,
                     std::optional<ocr_engines::OcrOptions> stored_options = std::nullopt,
                     std::vector<i18n::LocaleInfo> languages = {}, bool force_save = false,
                     bool is_multilingual = false);

    // The options built by OK; nothing when the dialog was closed otherwise.
    std::optional<ocr_engines::OcrOptions> ShowModalForOptions();

    // What OK answers from the controls' present state.
    ocr_engines::OcrOptions options_from_controls() const;

  protected:
    void addControls(wxPanel* pane) override;

  private:
    void refill_secondary();
    void update_filter_panel();

    ocr_engines::OcrEngineClass engine_;
    std::optional<ocr_engines::OcrOptions> stored_options_;
    // Description to language, in display order; a repeated description keeps the first place
    // and the last language. Codes of one locale are told apart by the code.
    std::vector<std::pair<std::string, i18n::LocaleInfo>> languages_;
    bool force_save_;
    bool is_multilingual_;

    wxChoice* primary_ = nullptr;
    wxCheckBox* add_secondary_ = nullptr;
    wxStaticText* secondary_label_ = nullptr;
    wxChoice* secondary_ = nullptr;
    wxSlider* zoom_ = nullptr;
    wxCheckBox* enhance_ = nullptr;
    wxWindow* filter_panel_ = nullptr;
    std::vector<std::pair<ocr_engines::PipelineClass, wxCheckBox*>> filter_boxes_;
    std::vector<std::pair<std::string, wxCheckBox*>> option_boxes_;
    wxCheckBox* keep_ = nullptr;
};

}  // namespace lexivore::ocr

// The "OCR" page of the preferences: the default engine, the cloud engines' accounts and the
// default of image enhancement. The two secret fields are not bound to the file: they are read
// from and written to the credential store, off the GUI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include "lexivore/gui/settings_panel.h"
#include "lexivore/ocr_engines/base_ocr_engine.h"

namespace lexivore::ocr {

class OcrPanel : public gui::SettingsPanel {
  public:
    explicit OcrPanel(wxWindow* parent, gui::PreferencesDialog* dialog = nullptr,
                      std::shared_ptr<config::ConfigProvider> config_object = nullptr);
    std::string config_section() const override { return "ocr"; }
    void reconcile(
        gui::ReconciliationStrategies strategy = gui::ReconciliationStrategies::load) override;

    wxRadioBox* engines() const { return engines_; }
    wxTextCtrl* baidu_secret_key() const { return baidu_secret_; }
    wxTextCtrl* vivo_password() const { return vivo_pass_; }

  protected:
    void addControls(wxSizer* sizer) override;

  private:
    std::vector<ocr_engines::OcrEngineClass> engine_list_;
    wxRadioBox* engines_ = nullptr;
    wxTextCtrl* baidu_secret_ = nullptr;
    wxTextCtrl* vivo_pass_ = nullptr;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace lexivore::ocr

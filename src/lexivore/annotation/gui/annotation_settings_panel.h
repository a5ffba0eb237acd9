// The "Annotation" page of the preferences: the section "annotation".
#pragma once

#include "lexivore/gui/settings_panel.h"

namespace lexivore::annotation::gui {

// Supplies only the section name and the check boxes. The dialog and config may both be left null,
// which is how the annotation service creates the page when it is given just a parent.
class AnnotationSettingsPanel : public ::lexivore::gui::SettingsPanel {
  public:
    explicit AnnotationSettingsPanel(wxWindow* parent,
                                     ::lexivore::gui::PreferencesDialog* dialog = nullptr,
                                     std::shared_ptr<config::ConfigProvider> config = nullptr);
    std::string config_section() const override { return "annotation"; }

  protected:
    void addControls(wxSizer* sizer) override;
};

}  // namespace lexivore::annotation::gui

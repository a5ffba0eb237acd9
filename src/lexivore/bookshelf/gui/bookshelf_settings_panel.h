// The "Bookshelf" page of the preferences: the section "bookshelf".
#pragma once

#include "lexivore/gui/settings_panel.h"

namespace lexivore::bookshelf::gui {

class BookshelfSettingsPanel : public ::lexivore::gui::SettingsPanel {
public:
    explicit BookshelfSettingsPanel(wxWindow* parent, ::lexivore::gui::PreferencesDialog* dialog = nullptr,
                                    std::shared_ptr<config::ConfigProvider> config = nullptr);
    std::string config_section() const override { return "bookshelf"; }

protected:
    void addControls(wxSizer* sizer) override;
};

}  // namespace lexivore::bookshelf::gui

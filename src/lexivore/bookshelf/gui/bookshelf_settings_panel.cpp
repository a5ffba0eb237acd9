/*
 * Builds the bookshelf's settings page: one checkbox in a titled box, tied to its option by the
 * control's window name.
 */
#include "lexivore/bookshelf/gui/bookshelf_settings_panel.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::bookshelf::gui {

BookshelfSettingsPanel::BookshelfSettingsPanel(wxWindow* parent, ::lexivore::gui::PreferencesDialog* dialog,
                                               std::shared_ptr<config::ConfigProvider> config)
    : SettingsPanel(parent, dialog, std::move(config)) {
    // Called from this constructor's body, where virtual calls already reach this class's
    // overrides; from the base constructor they would not.
    build();
}

void BookshelfSettingsPanel::addControls(wxSizer*) {
    auto* box = make_static_box(::lexivore::gui::to_wx(_("Local Bookshelf")));
    // The box's own static box is the parent, as wxWidgets expects for controls inside a
    // wxStaticBoxSizer.
    auto* check = new wxCheckBox(box->GetStaticBox(), wxID_ANY,
                                 ::lexivore::gui::to_wx(_("Automatically add opened books to the local bookshelf")),
                                 wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                 ::lexivore::gui::to_wx(control_name("auto_add_opened_documents_to_bookshelf")));
    box->Add(check, 0, wxALL, 5);
}

}  // namespace lexivore::bookshelf::gui

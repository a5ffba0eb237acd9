/*
 * Builds the annotation preferences as two groups of check boxes, one for cues while navigating
 * and one for the rest. Each box is tied to its setting only by its window name, which
 * control_name() makes from the key, so there is no code here to load or save values.
 */
#include "lexivore/annotation/gui/annotation_settings_panel.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::annotation::gui {

AnnotationSettingsPanel::AnnotationSettingsPanel(wxWindow* parent,
                                                 ::lexivore::gui::PreferencesDialog* dialog,
                                                 std::shared_ptr<config::ConfigProvider> config)
    : SettingsPanel(parent, dialog, std::move(config)) {
    // Called here and not left to the base constructor, because virtual calls made during base
    // construction would not reach this class's addControls() or config_section().
    build();
}

void AnnotationSettingsPanel::addControls(wxSizer*) {
    const auto add = [this](wxStaticBoxSizer* box, const std::string& key,
                            const std::string& label) {
        // The parent is the static box itself, as wxWidgets advises for controls placed inside a
        // static box sizer.
        auto* check = new wxCheckBox(box->GetStaticBox(), wxID_ANY, ::lexivore::gui::to_wx(label),
                                     wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                     ::lexivore::gui::to_wx(control_name(key)));
        box->Add(check, 0, wxALL, 5);
    };
    auto* navigating = make_static_box(::lexivore::gui::to_wx(_("When navigating text")));
    // The keys are plain strings that the compiler cannot check. They must match the service's
    // config_spec() letter for letter, unusual spelling included.
    add(navigating, "audable_indication_of_annotations_when_navigating_text",
        _("Play a sound to indicate the presence of annotations"));
    add(navigating, "spoken_indication_of_annotations_when_navigating_text",
        _("Speak a message to indicate the presence of annotations"));
    auto* misc = make_static_box(::lexivore::gui::to_wx(_("Miscellaneous settings")));
    add(misc, "speak_bookmarks_on_jumping", _("Speak the bookmark when jumping"));
    add(misc, "select_bookmarked_line_on_jumping", _("Select the bookmarked line when jumping"));
    add(misc, "use_visuals", _("Use visual styles to indicate annotations"));
}

}  // namespace lexivore::annotation::gui

/*
 * Ties the controls of a preferences page to the keys of one configuration section by window name.
 * get_state pairs keys with controls, and loading, saving and change detection all walk that list,
 * converting through control_value and set_control_value. The controls have to be added by build()
 * before any of this finds them.
 */
#include "lexivore/gui/settings_panel.h"

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/gui/components.h"
#include "lexivore/logger.h"
#include "lexivore/signals.h"

namespace lexivore::gui {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.settings");
    return *logger;
}
}  // namespace

// The control's class decides the type held: bool for a check box, int64 for a spin control, a
// UTF-8 string for a choice or text field. Null or another kind of control gives an empty
// optional.
std::optional<config::Value> control_value(wxWindow* control) {
    // Built in place: copying a variant into the optional trips a false uninitialised warning.
    std::optional<config::Value> value;
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        value.emplace(std::in_place_type<bool>, box->GetValue());
    } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(control)) {
        value.emplace(std::in_place_type<std::int64_t>, spin->GetValue());
    } else if (auto* choice = dynamic_cast<wxChoice*>(control)) {
        value.emplace(std::in_place_type<std::string>, choice->GetStringSelection().utf8_string());
    } else if (auto* text = dynamic_cast<wxTextCtrl*>(control)) {
        value.emplace(std::in_place_type<std::string>, text->GetValue().utf8_string());
    }
    return value;
}

// Returns false and leaves the control as it was when the value's type doesn't fit, for example a
// string for a check box. For a choice it is also false when the string is not among the entries.
bool set_control_value(wxWindow* control, const config::Value& value) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
        if (const auto* b = std::get_if<bool>(&value)) return box->SetValue(*b), true;
    } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(control)) {
        if (const auto* i = std::get_if<std::int64_t>(&value)) return spin->SetValue(static_cast<int>(*i)), true;
    } else if (auto* choice = dynamic_cast<wxChoice*>(control)) {
        if (const auto* s = std::get_if<std::string>(&value)) return choice->SetStringSelection(wxString::FromUTF8(*s));
    } else if (auto* text = dynamic_cast<wxTextCtrl*>(control)) {
        // ChangeValue, unlike SetValue, sends no text event, so loading a page doesn't look like
        // typing.
        if (const auto* s = std::get_if<std::string>(&value)) return text->ChangeValue(wxString::FromUTF8(*s)), true;
    }
    return false;
}

SettingsPanel::SettingsPanel(wxWindow* parent, PreferencesDialog* settings_dialog,
                             std::shared_ptr<config::ConfigProvider> config_object)
    : wxPanel(parent), settings_dialog_(settings_dialog),
      config_(config_object ? std::move(config_object) : config::conf()) {
    if (!config_) throw RuntimeError("No configuration for the settings page");
}

void SettingsPanel::addControls(wxSizer*) { throw NotImplementedError("A settings page must add its controls"); }

// Calls the virtual addControls, which reaches a page's override only once that page's own
// constructor is running.
void SettingsPanel::build() {
    // Group boxes add themselves to the page's sizer, so it is there first.
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    addControls(sizer);
    Layout();
}

// For section "general" and key "language" it looks for a window named "general.language" among
// this page's descendants. Keys without a control are left out, so saving doesn't touch them.
std::vector<std::pair<std::string, wxWindow*>> SettingsPanel::get_state() const {
    std::vector<std::pair<std::string, wxWindow*>> state;
    for (const auto& key : config_->keys(config_section())) {
        if (wxWindow* control = FindWindowByName(wxString::FromUTF8(control_name(key)), const_cast<SettingsPanel*>(this))) {
            state.emplace_back(key, control);
        }
    }
    return state;
}

bool SettingsPanel::has_changes() const {
    for (const auto& [key, control] : get_state()) {
        const auto value = control_value(control);
        // Variants are equal only when both the type held and the value match, so a stored value
        // of another type counts as a change.
        if (value && *value != config_->get(config_section(), key)) return true;
    }
    return false;
}

void SettingsPanel::reconcile(ReconciliationStrategies strategy) {
    const std::string section = config_section();
    for (const auto& [key, control] : get_state()) {
        if (strategy == ReconciliationStrategies::load) {
            // The result is ignored: a stored value that doesn't fit leaves the control showing
            // what it had.
            set_control_value(control, config_->get(section, key));
        } else if (const auto value = control_value(control)) {
            config_->set(section, key, *value);
        }
    }
    // Loading ends here; only a save writes the file and sends the signal.
    if (strategy != ReconciliationStrategies::save) return;
    try {
        // One write after all keys are set. If it throws, the error is logged and the signal is
        // still sent, as the new values have already been handed to the configuration.
        config_->save();
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to save the configuration", error);
    }
    signals::config_updated.send(this, signals::ConfigUpdated{section});
}

wxStaticBoxSizer* SettingsPanel::make_static_box(const wxString& title, wxWindow* parent) {
    return make_sized_static_box(parent != nullptr ? parent : this, title);
}

}  // namespace lexivore::gui

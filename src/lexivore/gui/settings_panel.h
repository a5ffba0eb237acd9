// A page of the preferences dialog bound to one configuration section: every control named
// "<section>.<key>" is loaded from and saved to that key without further code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <wx/panel.h>

#include "lexivore/config/config_spec.h"

class wxStaticBoxSizer;

namespace lexivore::config {
class ConfigProvider;
}

namespace lexivore::gui {

class PreferencesDialog;

enum class ReconciliationStrategies { load = 1, save = 2 };

// A question a saved page leaves for the dialog: restart now to let a change take effect.
struct RestartPrompt {
    std::string title;
    std::string message;
};

class SettingsPanel : public wxPanel {
public:
    // The section is taken from `config_object`, else from the program's configuration. The
    // most derived page calls build() at the end of its constructor.
    SettingsPanel(wxWindow* parent, PreferencesDialog* settings_dialog = nullptr,
                  std::shared_ptr<config::ConfigProvider> config_object = nullptr);

    // The configuration section of the page.
    virtual std::string config_section() const = 0;

    // Every key of the section that has a control, in the section's order, with the control.
    std::vector<std::pair<std::string, wxWindow*>> get_state() const;

    // load: every bound control takes its key's value. save: every bound control's value goes
    // into its key, the file is written and "config/updated" is sent for the section.
    virtual void reconcile(ReconciliationStrategies strategy = ReconciliationStrategies::load);
    // Whether any control differs from what is stored.
    virtual bool has_changes() const;
    // The restart questions the last save left (asked by the dialog once all pages are saved).
    std::vector<RestartPrompt> take_restart_prompts() { return std::exchange(restart_prompts_, {}); }

    // A titled group box in the page (or in `parent`) that expands and starts with a 25 px
    // spacer.
    wxStaticBoxSizer* make_static_box(const wxString& title, wxWindow* parent = nullptr);

    // The name a control of `key` must carry.
    std::string control_name(const std::string& key) const { return config_section() + "." + key; }

    PreferencesDialog* settings_dialog() const { return settings_dialog_; }
    void set_settings_dialog(PreferencesDialog* dialog) { settings_dialog_ = dialog; }
    config::ConfigProvider& config() const { return *config_; }

protected:
    virtual void addControls(wxSizer* sizer);
    // Call last in the most derived constructor.
    void build();
    void ask_restart(RestartPrompt prompt) { restart_prompts_.push_back(std::move(prompt)); }

private:
    PreferencesDialog* settings_dialog_;
    std::shared_ptr<config::ConfigProvider> config_;
    std::vector<RestartPrompt> restart_prompts_;
};

// A control's value as a configuration value, and back; nothing for a control of another kind.
std::optional<config::Value> control_value(wxWindow* control);
bool set_control_value(wxWindow* control, const config::Value& value);

}  // namespace lexivore::gui

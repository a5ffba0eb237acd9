// The preferences dialog: the settings pages of the core and of every service, a list of
// categories beside them, and OK, Cancel and Apply.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lexivore/gui/dialogs.h"
#include "lexivore/gui/settings_panel.h"
#include "lexivore/service/contributions.h"

class wxCheckBox;
class wxChoice;
class wxListBox;
class wxSimplebook;

namespace lexivore::gui {

// Opens the file-association dialog modally over the given window; the shell area sets it at
// start, and the General page's button calls it.
extern std::function<void(wxWindow*)> file_association_dialog_opener;

class PreferencesDialog : public SimpleDialog {
public:
    // `pages` none: the core pages and the services' pages of the main window.
    PreferencesDialog(wxWindow* parent, const wxString& title,
                      std::optional<std::vector<service::SettingsPageEntry>> pages = std::nullopt);

    // The pages sorted by (order, icon).
    static std::vector<service::SettingsPageEntry> page_entries(
        const std::vector<service::SettingsPageEntry>& service_pages);

    // Every page in page order.
    void reconcile_all(ReconciliationStrategies strategy);
    // OK and Apply: every changed page saved in page order, then the restart questions asked
    // once. Answers false when a restart was started.
    bool save_changed_pages();

    const std::vector<SettingsPanel*>& pages() const { return pages_; }
    wxListBox* categories() const { return categories_; }
    wxSimplebook* book() const { return book_; }

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow*) override { return nullptr; }

private:
    void onOk(wxCommandEvent&);
    void onApply(wxCommandEvent&);

    std::vector<service::SettingsPageEntry> entries_;
    std::vector<SettingsPanel*> pages_;
    wxListBox* categories_ = nullptr;
    wxSimplebook* book_ = nullptr;
};

class GeneralPanel : public SettingsPanel {
public:
    explicit GeneralPanel(wxWindow* parent, PreferencesDialog* dialog = nullptr,
                          std::shared_ptr<config::ConfigProvider> config_object = nullptr);
    std::string config_section() const override { return "general"; }
    void reconcile(ReconciliationStrategies strategy = ReconciliationStrategies::load) override;
    bool has_changes() const override;
    wxChoice* languages() const { return languages_; }

protected:
    void addControls(wxSizer* sizer) override;

private:
    std::string selected_language() const;
    wxChoice* languages_ = nullptr;
    std::vector<std::string> language_keys_;
};

class AppearancePanel : public SettingsPanel {
public:
    explicit AppearancePanel(wxWindow* parent, PreferencesDialog* dialog = nullptr,
                             std::shared_ptr<config::ConfigProvider> config_object = nullptr);
    std::string config_section() const override { return "appearance"; }
    void reconcile(ReconciliationStrategies strategy = ReconciliationStrategies::load) override;
    bool has_changes() const override;
    wxChoice* font_faces() const { return fonts_; }

    // The system's font faces, sorted, without "@" faces and faces starting with a digit.
    static std::vector<std::string> font_face_names();

protected:
    void addControls(wxSizer* sizer) override;

private:
    void on_opendyslexic(wxCommandEvent&);
    wxChoice* fonts_ = nullptr;
    wxCheckBox* opendyslexic_ = nullptr;
};

class AdvancedSettingsPanel : public SettingsPanel {
public:
    explicit AdvancedSettingsPanel(wxWindow* parent, PreferencesDialog* dialog = nullptr,
                                   std::shared_ptr<config::ConfigProvider> config_object = nullptr);
    std::string config_section() const override { return "advanced"; }

    // Every setting back to its default, saved at once, "config/updated" sent per section;
    // then the dialog closes without saving any page.
    void reset_settings();

protected:
    void addControls(wxSizer* sizer) override;
};

}  // namespace lexivore::gui

/*
 * Builds the preferences dialog and its three core pages, and carries settings between the
 * controls and the configuration. The dialog merges core and service entries, creates one page per
 * entry and loads them all; OK and Apply then save the pages that report changes. A page stores
 * its values first and leaves any restart question to the dialog, which asks after the last page
 * is saved. General and Appearance handle the language and the font face themselves and leave the
 * other settings to SettingsPanel. Effects on the open main window are applied at the end of a
 * page's save, when the new values can be read back.
 */
#include "lexivore/gui/preferences.h"

#include <algorithm>
#include <set>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/commandlinkbutton.h>
#include <wx/fontenum.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/components.h"
#include "lexivore/gui/restart.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/reader/reader.h"
#include "lexivore/runtime.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"

namespace lexivore::gui {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("gui.preferences");
    return *logger;
}

// Climbs from the window itself through its parents. Null means there is no main window above, as
// when a dialog or page is created on its own, so callers test the result before using it.
book_viewer::BookViewerWindow* main_window_of(wxWindow* window) {
    for (wxWindow* w = window; w != nullptr; w = w->GetParent()) {
        if (auto* frame = dynamic_cast<book_viewer::BookViewerWindow*>(w)) return frame;
    }
    return nullptr;
}

// The check box gets its window name from the page's control_name for the key;
// AppearancePanel::reconcile finds "text_wrap" again by that name. No value is set here: the box
// stays unticked until the page is loaded.
wxCheckBox* add_check_box(SettingsPanel& page, wxSizer* box, wxWindow* parent, const std::string& key,
                          const std::string& label) {
    auto* check = new wxCheckBox(parent, wxID_ANY, to_wx(label), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, to_wx(page.control_name(key)));
    box->Add(check, 0, wxALL, 5);
    return check;
}

// A label and its control side by side, the label naming the control for the screen reader.
void add_labelled(wxSizer* box, wxStaticText* label, wxWindow* control) {
    label_control(control, label);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(control, 1, wxEXPAND | wxALL, 5);
    box->Add(row, 0, wxEXPAND);
}

// The gap between orders 1 and 1000 leaves room for service pages ahead of Advanced. The labels
// are translated at each call, so a dialog opened after a language change gets them in the new
// language.
std::vector<service::SettingsPageEntry> core_pages() {
    return {
        {0, "general", [](wxWindow* p) -> SettingsPanel* { return new GeneralPanel(p); }, _("General")},
        {1, "appearance", [](wxWindow* p) -> SettingsPanel* { return new AppearancePanel(p); }, _("Appearance")},
        {1000, "advanced", [](wxWindow* p) -> SettingsPanel* { return new AdvancedSettingsPanel(p); }, _("Advanced")},
    };
}

bool ask_restart_question(wxWindow* parent, const RestartPrompt& prompt) {
    return wxMessageBox(to_wx(prompt.message), to_wx(prompt.title), wxYES_NO | wxICON_WARNING, parent) == wxYES;
}
}  // namespace

// The dialog

PreferencesDialog::PreferencesDialog(wxWindow* parent, const wxString& title,
                                     std::optional<std::vector<service::SettingsPageEntry>> pages)
    : SimpleDialog(parent, title) {
    std::vector<service::SettingsPageEntry> service_pages;
    // Given pages replace those of the services, even when the list is empty. Without them and
    // without a main window that has services, only the core pages are shown.
    if (pages) {
        service_pages = std::move(*pages);
    } else if (auto* window = main_window_of(parent); window != nullptr && window->services() != nullptr) {
        const auto gathered = window->services()->get_settings_panels();
        service_pages.assign(gathered.begin(), gathered.end());
    }
    // entries_ has to be filled before build(), because addControls creates its pages from it.
    entries_ = page_entries(service_pages);
    build();
}

std::vector<service::SettingsPageEntry> PreferencesDialog::page_entries(
    const std::vector<service::SettingsPageEntry>& service_pages) {
    std::vector<service::SettingsPageEntry> entries = core_pages();
    for (const auto& page : service_pages) {
        // The core entries are in the list first, so a service entry equal to one of them is
        // dropped and the core page stays. The same check drops a service entry given twice.
        if (std::find(entries.begin(), entries.end(), page) == entries.end()) entries.push_back(page);
    }
    // A service page of order 5 lands between Appearance (1) and Advanced (1000). Entries equal in
    // both order and icon keep the sequence they were added in.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.order, a.icon) < std::tie(b.order, b.icon);
    });
    return entries;
}

// The list box, the book and pages_ are filled in the same loop, so one index means the same page
// in all three. The list's handler relies on this when it passes its selection straight to the
// book; adding to one alone would show the wrong page.
void PreferencesDialog::addControls(wxPanel* pane) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    categories_ = new wxListBox(pane, wxID_ANY, wxDefaultPosition, wxSize(160, -1), 0, nullptr, wxLB_SINGLE);
    book_ = new wxSimplebook(pane);
    for (const auto& entry : entries_) {
        SettingsPanel* page = entry.factory(book_);
        // The factory receives only the parent window, so the page learns its dialog here.
        // AdvancedSettingsPanel needs it to close the dialog after a reset.
        page->set_settings_dialog(this);
        book_->AddPage(page, to_wx(entry.label));
        categories_->Append(to_wx(entry.label));
        pages_.push_back(page);
    }
    if (!pages_.empty()) {
        categories_->SetSelection(0);
        // ChangeSelection switches the page without sending the page-changing events that
        // SetSelection would send.
        book_->ChangeSelection(0);
    }
    categories_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& event) {
        // A list box can report a negative selection when nothing is selected; cast to an unsigned
        // index it would be far out of range.
        if (event.GetSelection() >= 0) book_->ChangeSelection(static_cast<std::size_t>(event.GetSelection()));
    });
    row->Add(categories_, 0, wxEXPAND | wxALL, 5);
    row->Add(book_, 1, wxEXPAND | wxALL, 5);
    pane->GetSizer()->Add(row, 1, wxEXPAND);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(pane, wxID_OK, to_wx(_("OK")));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(pane, wxID_CANCEL, to_wx(_("Cancel"))));
    buttons->AddButton(new wxButton(pane, wxID_APPLY, to_wx(_("Apply"))));
    buttons->Realize();
    SetButtonSizer(buttons);
    // Only OK and Apply need handlers of their own: wxDialog already closes on wxID_CANCEL, and
    // nothing is saved then.
    Bind(wxEVT_BUTTON, &PreferencesDialog::onOk, this, wxID_OK);
    Bind(wxEVT_BUTTON, &PreferencesDialog::onApply, this, wxID_APPLY);

    // Loading waits until all pages exist with their controls, so that has_changes later compares
    // against filled controls.
    reconcile_all(ReconciliationStrategies::load);
    set_accessible_name(categories_, to_wx(_("Categories")));
    categories_->SetFocus();
}

void PreferencesDialog::reconcile_all(ReconciliationStrategies strategy) {
    for (SettingsPanel* page : pages_) page->reconcile(strategy);
}

// Works in two rounds, so that a restart cannot begin while a later page is still unsaved. If both
// the language and text wrapping changed, two questions are waiting: Yes to the first restarts and
// skips the second, while No to both returns true.
bool PreferencesDialog::save_changed_pages() {
    std::vector<RestartPrompt> prompts;
    for (SettingsPanel* page : pages_) {
        // Must be asked before the save, which brings the stored values level with the controls.
        // The prompts are taken after it, since reconcile is what raises them.
        if (!page->has_changes()) continue;
        page->reconcile(ReconciliationStrategies::save);
        for (auto& prompt : page->take_restart_prompts()) prompts.push_back(std::move(prompt));
    }
    for (const auto& prompt : prompts) {
        if (ask_restart_question(this, prompt)) {
            restart_application();
            return false;
        }
    }
    return true;
}

// Once a restart has been started the dialog is left alone. Otherwise EndModal is valid only for a
// dialog run with ShowModal; one shown modelessly has to destroy itself.
void PreferencesDialog::onOk(wxCommandEvent&) {
    if (!save_changed_pages()) return;
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        Destroy();
    }
}

// The result can be ignored, because Apply does not close the dialog whether or not a restart was
// started. Focus returns to the category list.
void PreferencesDialog::onApply(wxCommandEvent&) {
    save_changed_pages();
    categories_->SetFocus();
}

// Empty until it is set, and calling an empty std::function throws, so the button tests it first.
std::function<void(wxWindow*)> file_association_dialog_opener;

// General

GeneralPanel::GeneralPanel(wxWindow* parent, PreferencesDialog* dialog, std::shared_ptr<config::ConfigProvider> config)
    : SettingsPanel(parent, dialog, std::move(config)) {
    // build() is called from this constructor and not left to the base class's: while a base
    // constructor runs, virtual calls do not yet reach the derived addControls. The other two
    // pages do the same.
    build();
}

void GeneralPanel::addControls(wxSizer*) {
    auto* ui = make_static_box(to_wx(_("User Interface")));
    auto* label = new wxStaticText(ui->GetStaticBox(), wxID_ANY, to_wx(_("Display Language:")));
    languages_ = new wxChoice(ui->GetStaticBox(), wxID_ANY);
    // The description comes first in the pair so that sorting orders the list by what the user
    // reads; the key only decides between equal descriptions.
    std::vector<std::pair<std::string, std::string>> languages;  // description, key
    std::set<std::string> seen;
    try {
        const auto available = i18n::get_available_locales();
        for (const auto& [key, locale] : available.entries()) {
            // Several locales may share one pylang, and only the first of them is listed.
            // Otherwise the drop-down would hold two rows that store the same language.
            if (!seen.insert(locale.pylang()).second) continue;
            languages.emplace_back(locale.description(), locale.pylang());
        }
    } catch (const std::exception& error) {
        // A failure is logged and the page is still built, with whatever languages were gathered
        // before it.
        log_exception(log(), "Cannot list the interface languages", error);
    }
    std::sort(languages.begin(), languages.end());
    // language_keys_ runs parallel to the drop-down: row n shows a description and
    // language_keys_[n] holds its key. Both must be filled in this sorted order, and the drop-down
    // must not sort itself.
    for (const auto& [description, key] : languages) {
        languages_->Append(to_wx(description));
        language_keys_.push_back(key);
    }
    add_labelled(ui, label, languages_);

    auto* feedback = make_static_box(to_wx(_("Spoken feedback")));
    add_check_box(*this, feedback, feedback->GetStaticBox(), "announce_ui_messages", _("Speak user interface messages"));

    auto* misc = make_static_box(to_wx(_("Miscellaneous")));
    wxWindow* box = misc->GetStaticBox();
    add_check_box(*this, misc, box, "play_pagination_sound", _("Play pagination sound"));
    add_check_box(*this, misc, box, "include_page_label", _("Include page label in page title"));
    add_check_box(*this, misc, box, "show_file_name_as_title", _("Use file name instead of book title"));
    add_check_box(*this, misc, box, "show_reading_progress_percentage",
                                   _("Show reading progress percentage"));
    add_check_box(*this, misc, box, "open_with_last_position", _("Open recently opened books from the last position"));
    add_check_box(*this, misc, box, "use_continuous_reading",
                  _("Try to support the screen reader's continuous reading mode by automatically turning pages (may "
                    "not work in some cases)"));
    add_check_box(*this, misc, box, "auto_check_for_updates", _("Automatically check for updates"));

    // A portable copy gets no file association group at all.
    if (!is_portable()) {
        auto* assoc = make_static_box(to_wx(_("File Associations")));
        auto* manage = new wxButton(assoc->GetStaticBox(), wxID_SETUP, to_wx(_("Manage File &Associations")));
        assoc->Add(manage, 0, wxALL, 5);
        manage->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            if (file_association_dialog_opener) file_association_dialog_opener(this);
        });
    }
}

// Gives the key behind the selected row, or an empty string when no row is selected, as after a
// load that did not find the current language in the list.
std::string GeneralPanel::selected_language() const {
    const int selection = languages_->GetSelection();
    if (selection == wxNOT_FOUND) return "";
    return language_keys_.at(static_cast<std::size_t>(selection));
}

// The language is compared with the one the program is running in, not with the stored setting.
bool GeneralPanel::has_changes() const {
    return SettingsPanel::has_changes() || selected_language() != i18n::current_language().pylang();
}

void GeneralPanel::reconcile(ReconciliationStrategies strategy) {
    if (strategy == ReconciliationStrategies::load) {
        // The row number is the key's distance from the start: a key found third gives row 2. A
        // language that is not listed leaves the drop-down without a selection instead of showing
        // a wrong one.
        const auto current = std::find(language_keys_.begin(), language_keys_.end(), i18n::current_language().pylang());
        languages_->SetSelection(current == language_keys_.end() ? wxNOT_FOUND
                                                                 : static_cast<int>(current - language_keys_.begin()));
        return SettingsPanel::reconcile(strategy);
    }
    const std::string language = selected_language();
    if (language.empty()) return;
    if (language != i18n::current_language().pylang()) {
        // Stored and written to disk before the restart question is raised, since a new process
        // can only learn the language from the saved configuration. If writing fails, the error is
        // logged and the running program still changes its language.
        config().set("general", "language", language);
        try {
            config().save();
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to save the configuration", error);
        }
        // Runs before the question is put together, so its title and text are looked up after the
        // switch.
        i18n::set_locale(language);
        ask_restart({_("Language Changed"),
                     _("You have changed the display language of Lexivore.\nFor this setting to fully take effect, "
                       "you need to restart the application.\nWould you like to restart the application right now?")});
    }
    SettingsPanel::reconcile(strategy);
    // The progress display reads the saved setting.
    if (auto* window = main_window_of(this); window != nullptr && window->reader()->ready()) {
        window->update_reading_progress();
    }
}

// Appearance

AppearancePanel::AppearancePanel(wxWindow* parent, PreferencesDialog* dialog,
                                 std::shared_ptr<config::ConfigProvider> config)
    : SettingsPanel(parent, dialog, std::move(config)) {
    build();
}

// Faces starting with "@" are the variants for vertical writing that Windows lists beside the
// normal ones. The comparison is by byte, so capitals sort before small letters: "Zapfino" comes
// before "arial".
std::vector<std::string> AppearancePanel::font_face_names() {
    std::vector<std::string> names;
    for (const wxString& face : wxFontEnumerator::GetFacenames()) {
        const std::string name = face.utf8_string();
        if (name.empty() || name.front() == '@' || (name.front() >= '0' && name.front() <= '9')) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    // std::unique removes only neighbours that are equal, so it depends on the sort just before
    // it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void AppearancePanel::addControls(wxSizer*) {
    auto* general = make_static_box(to_wx(_("General Appearance")));
    add_check_box(*this, general, general->GetStaticBox(), "start_maximized",
                  _("Maximize the application window upon startup"));
    add_check_box(*this, general, general->GetStaticBox(), "show_application_toolbar",
                  _("Show the application's toolbar"));

    auto* styling = make_static_box(to_wx(_("Text Styling")));
    wxWindow* box = styling->GetStaticBox();
    add_check_box(*this, styling, box, "apply_text_styles", _("Apply text styling (when available)"));
    add_check_box(*this, styling, box, "text_wrap", _("Enable text wrapping (requires restart)"));
    auto* margins_label = new wxStaticText(box, wxID_ANY, to_wx(_("Text view margins percentage")));
    // The control accepts 0 to 100 and starts at 10 until the page is loaded. Like the check
    // boxes, it takes its window name from control_name.
    auto* margins = new EnhancedSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                         wxSP_ARROW_KEYS, 0, 100, 10, to_wx(control_name("text_view_margins")));
    add_labelled(styling, margins_label, margins);

    auto* font = make_static_box(to_wx(_("Font")));
    box = font->GetStaticBox();
    opendyslexic_ = add_check_box(*this, font, box, "use_opendyslexic_font", _("Use Open-&dyslexic font"));
    auto* face_label = new wxStaticText(box, wxID_ANY, to_wx(_("Font Face")));
    // The plain name, not one from control_name, goes with the face being loaded, compared and
    // saved by this class's own code under "font_facename".
    fonts_ = new wxChoice(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0, wxDefaultValidator,
                          "font_face");
    for (const auto& name : font_face_names()) fonts_->Append(to_wx(name));
    add_labelled(font, face_label, fonts_);
    auto* size_label = new wxStaticText(box, wxID_ANY, to_wx(_("Font Size")));
    auto* size = new EnhancedSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                      wxSP_ARROW_KEYS, 10, 96, 12, to_wx(control_name("font_point_size")));
    add_labelled(font, size_label, size);
    add_check_box(*this, font, box, "use_bold_font", _("Bold style"));
    opendyslexic_->Bind(wxEVT_CHECKBOX, &AppearancePanel::on_opendyslexic, this);
}

// Ticking the box shows OpenDyslexic in the drop-down, adding the entry if the system does not
// list that face, and locks the choice. Unticking reads the stored face from the configuration, so
// a face picked but not yet saved is not what comes back.
void AppearancePanel::on_opendyslexic(wxCommandEvent&) {
    if (opendyslexic_->GetValue()) {
        if (fonts_->FindString("OpenDyslexic") == wxNOT_FOUND) fonts_->Append("OpenDyslexic");
        fonts_->SetStringSelection("OpenDyslexic");
        fonts_->Disable();
    } else {
        fonts_->SetStringSelection(to_wx(config().get<std::string>("appearance", "font_facename")));
        fonts_->Enable();
    }
}

// While OpenDyslexic is on, the face in the drop-down is not the user's choice and is left out of
// the comparison. If the stored face is no longer listed, row 0 counts as unchanged and row 3 as a
// change; if it is listed, the names themselves are compared.
bool AppearancePanel::has_changes() const {
    const std::string face = fonts_->GetStringSelection().utf8_string();
    const std::string stored = config().get<std::string>("appearance", "font_facename");
    if (opendyslexic_->GetValue()) return SettingsPanel::has_changes();
    // The first face stands in for a stored face that is empty or gone: not a change.
    const bool face_changed = fonts_->FindString(to_wx(stored)) == wxNOT_FOUND ? fonts_->GetSelection() > 0
                                                                               : face != stored;
    return SettingsPanel::has_changes() || face_changed;
}

void AppearancePanel::reconcile(ReconciliationStrategies strategy) {
    if (strategy == ReconciliationStrategies::load) {
        const std::string stored = config().get<std::string>("appearance", "font_facename");
        // SetStringSelection answers false when no entry matches. The first face is then selected,
        // provided the list has one, so that the drop-down is not left blank.
        if (stored.empty() || !fonts_->SetStringSelection(to_wx(stored))) {
            if (fonts_->GetCount() > 0) fonts_->SetSelection(0);
        }
        SettingsPanel::reconcile(strategy);
        // Comes after the base class's load, since the check box has its stored value only then.
        // Setting a check box from code sends no event, so on_opendyslexic does not run and the
        // drop-down must be locked here.
        if (opendyslexic_->GetValue()) fonts_->Disable();
        return;
    }
    // With OpenDyslexic on, the drop-down only shows it: the user's own face stays stored, so
    // that turning OpenDyslexic off again brings that face back.
    if (!opendyslexic_->GetValue()) {
        config().set("appearance", "font_facename", fonts_->GetStringSelection().utf8_string());
    }
    // The page keeps no pointer to this check box, so it is looked up by its window name among the
    // page's children. The comparison has to come before the base class's save, after which the
    // old value could no longer be told from the new one.
    auto* wrap = dynamic_cast<wxCheckBox*>(FindWindowByName(to_wx(control_name("text_wrap")), this));
    if (wrap != nullptr && wrap->GetValue() != config().get<bool>("appearance", "text_wrap")) {
        config().set("appearance", "text_wrap", wrap->GetValue());
        try {
            config().save();
        } catch (const std::exception& error) {
            log_exception(log(), "Failed to save the configuration", error);
        }
        ask_restart({_("Text Wrapping Changed"),
                     _("You have changed the text wrapping setting.\nFor this setting to fully take effect, you need "
                       "to restart the application.\nWould you like to restart the application right now?")});
    }
    SettingsPanel::reconcile(strategy);
    // The font, margins and toolbar take effect at once in the open main window, without a
    // restart. This follows the save because the toolbar's visibility is read back from the
    // configuration, not from the check box.
    if (auto* window = main_window_of(this)) {
        window->set_content_view_font();
        window->set_text_view_margins();
        if (window->toolbar != nullptr) {
            window->toolbar->Show(config().get<bool>("appearance", "show_application_toolbar"));
        }
        window->SendSizeEvent();  // the frame places its toolbar again
        window->Refresh();
    }
}

// Advanced

AdvancedSettingsPanel::AdvancedSettingsPanel(wxWindow* parent, PreferencesDialog* dialog,
                                             std::shared_ptr<config::ConfigProvider> config)
    : SettingsPanel(parent, dialog, std::move(config)) {
    build();
}

void AdvancedSettingsPanel::addControls(wxSizer*) {
    // Pandoc is the system's package here: the page says whether it is there, and what it adds.
    auto* pandoc_box = make_static_box(to_wx(_("Pandoc")));
    // The version is empty when pandoc was not found, and that alone decides which of the two
    // notes is shown.
    const auto version = pandoc::get_version();
    // The version is filled in after the translation lookup: the catalogue is searched for the
    // text with {version} still in it, and a translation may place it elsewhere in the sentence.
    const std::string note =
        version ? i18n::fill_placeholders(_("Pandoc {version} is installed: RTF, DocBook, LaTeX, Word 97-2003 and "
                                            "other formats can be opened."),
                                          fmt::arg("version", *version))
                : std::string(_("Pandoc is not installed. Install your system's pandoc package to open RTF, "
                                "DocBook, LaTeX, Word 97-2003 and other formats, then restart Lexivore."));
    // A read-only text control can take the keyboard focus, which a static text cannot, so the
    // note can be reached with Tab and read line by line.
    auto* pandoc_state = new wxTextCtrl(pandoc_box->GetStaticBox(), wxID_ANY, to_wx(note), wxDefaultPosition,
                                        wxSize(420, -1), wxTE_READONLY | wxTE_MULTILINE | wxTE_NO_VSCROLL);
    // The window name is an untranslated identifier for finding the control from code; the
    // accessible name set next is the translated one for the screen reader.
    pandoc_state->SetName("pandoc_state");
    set_accessible_name(pandoc_state, to_wx(_("Pandoc")));
    pandoc_box->Add(pandoc_state, 0, wxALL | wxEXPAND, 5);

    auto* reset = make_static_box(to_wx(_("Reset Settings")));
    auto* button = new wxCommandLinkButton(reset->GetStaticBox(), wxID_ANY, to_wx(_("Reset Settings")),
                                           to_wx(_("Reset Lexivore's settings to their defaults")));
    set_accessible_name(button, to_wx(_("Reset Settings")));
    set_accessible_description(button, to_wx(_("Reset Lexivore's settings to their defaults")));
    reset->Add(button, 0, wxALL, 5);
    button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        const int answer = wxMessageBox(
            to_wx(_("You will lose  all of your custom settings.\nAre you sure you want to restore all settings to "
                    "their default values?")),
            to_wx(_("Reset Settings?")), wxYES_NO | wxICON_WARNING, this);
        if (answer == wxYES) reset_settings();
    });
}

// The listeners are told after the defaults are in place, so whatever they read from the
// configuration is already the reset value. A failed write is only logged: the defaults still hold
// in memory, and the signals and the closing go ahead.
void AdvancedSettingsPanel::reset_settings() {
    config().restore_defaults();
    try {
        config().save();
    } catch (const std::exception& error) {
        log_exception(log(), "Failed to save the configuration", error);
    }
    for (const auto& section : config().section_names()) {
        signals::config_updated.send(this, signals::ConfigUpdated{section});
    }
    // The pages still show the values from before the reset, and saving them would write those
    // back. The dialog therefore ends as if cancelled, or is destroyed when it is not modal. A
    // page created without a dialog has nothing to close.
    if (auto* dialog = settings_dialog()) {
        if (dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        } else {
            dialog->Destroy();
        }
    }
}

}  // namespace lexivore::gui

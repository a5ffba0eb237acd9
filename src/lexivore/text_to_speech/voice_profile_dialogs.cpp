/*
 * Lets the user choose a speech engine, manage the voice profiles and edit one of them. The
 * profile manager keeps a vector of names parallel to the entries of its list, so a selected index
 * leads to the stored name even though the label shown is translated or marked as active. Its
 * handlers look that name up in the service's configuration manager, and rebuild the list after a
 * profile is created or removed. Editing and creating both open the editor dialog, whose page is
 * saved into the profile on OK. Each constructor calls build() itself, because a virtual call made
 * in the base constructor would not reach the derived overrides.
 */
#include "lexivore/text_to_speech/voice_profile_dialogs.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/text_to_speech/speech_panels.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"

namespace lexivore::text_to_speech {

using gui::to_wx;

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("text_to_speech");
    return *logger;
}

// Modal or not (tests drive the handlers directly), the dialog goes away.
void close_dialog(wxDialog& dialog, int code) {
    // EndModal may be called only on a dialog that is shown modally. In the other case the code is
    // dropped and the dialog is hidden, not destroyed.
    if (dialog.IsModal()) {
        dialog.EndModal(code);
    } else {
        dialog.Hide();
    }
}

}  // namespace

// Walks the text once and remembers only whether the previous code point was a letter. Digits
// count as non-letters, so "my 2nd voice" becomes "My 2Nd Voice": the "n" follows "2" and is
// raised, the "d" follows a letter and is lowered.
std::string title_case_profile_name(const std::string& name) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    icu::UnicodeString result;
    bool after_letter = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const bool letter = u_isalpha(c) != 0;
        result.append(letter ? (after_letter ? u_tolower(c) : u_totitle(c)) : c);
        after_letter = letter;
        // char32At reads a whole code point, which takes one or two UTF-16 units; stepping by its
        // length avoids reading the second half of a surrogate pair as a character.
        i += U16_LENGTH(c);
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

// ---- SpeechEngineSelector ----

SpeechEngineSelector::SpeechEngineSelector(wxWindow* parent, const wxString& title,
                                           std::vector<wxString> engine_names,
                                           int initial_selection)
    : SimpleDialog(parent, title), names_(std::move(engine_names)), initial_(initial_selection) {
    // Runs once names_ and initial_ are set, since addControls reads both.
    build();
}

void SpeechEngineSelector::addControls(wxPanel* pane) {
    auto* label = new wxStaticText(pane, wxID_ANY, to_wx(_("Select Speech Engine:")));
    wxArrayString items;
    for (const auto& n : names_) items.Add(n);
    choice_ = new wxChoice(pane, wxID_ANY, wxDefaultPosition, wxDefaultSize, items);
    // An out-of-range start is pulled to the nearest entry: with three engines, -1 selects 0 and 7
    // selects 2. An empty list is skipped because the upper bound would be -1, below the lower
    // one, which std::clamp does not allow.
    if (!names_.empty())
        choice_->SetSelection(std::clamp(initial_, 0, static_cast<int>(names_.size()) - 1));
    gui::label_control(choice_, label);
    pane->GetSizer()->Add(label, 0, wxALL, 5);
    pane->GetSizer()->Add(choice_, 0, wxEXPAND | wxALL, 5);
}

// The index counts in the order of the names given to the constructor, and is wxNOT_FOUND when
// there were none.
int SpeechEngineSelector::selection() const { return choice_->GetSelection(); }

// ---- VoiceProfileDialog ----

VoiceProfileDialog::VoiceProfileDialog(wxWindow* parent, const wxString& title,
                                       TextToSpeechService& service)
    : SimpleDialog(parent, title), service_(service) {
    // build() has to come first: refreshing the list uses both the list control and the buttons.
    build();
    if (parent != nullptr) CentreOnParent();
    refresh_profile_list();
}

void VoiceProfileDialog::addControls(wxPanel* pane) {
    auto* label = new wxStaticText(pane, wxID_ANY, to_wx(_("Select Voice Profile:")));
    list_ = new wxChoice(pane, wxID_ANY);
    gui::label_control(list_, label);
    pane->GetSizer()->Add(label, 0, wxALL, 5);
    pane->GetSizer()->Add(list_, 0, wxEXPAND | wxALL, 5);

    struct Spec {
        int id;
        std::string label;
        void (VoiceProfileDialog::*handler)(wxCommandEvent&);
    };
    // The order here is the order on screen, and the first entry becomes the default button. Close
    // has no handler because wxDialog itself ends the dialog on wxID_CANCEL.
    const Spec specs[] = {
        {wxID_DEFAULT, _("&Activate"), &VoiceProfileDialog::onActivate},
        {wxID_EDIT, _("&Edit..."), &VoiceProfileDialog::onEdit},
        {wxID_REMOVE, _("&Remove"), &VoiceProfileDialog::onRemove},
        {wxID_NEW, _("&New Profile..."), &VoiceProfileDialog::onNew},
        {wxID_CANCEL, _("&Close"), nullptr},
    };
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const auto& spec : specs) {
        auto* b = new wxButton(pane, spec.id, to_wx(spec.label));
        gui::set_accessible_name(b, gui::label_to_name(to_wx(spec.label)));
        if (spec.handler != nullptr) b->Bind(wxEVT_BUTTON, spec.handler, this);
        row->Add(b, 0, wxALL, 10);
        buttons_.push_back(b);
    }
    buttons_.front()->SetDefault();
    SetButtonSizer(row);
}

// Gives null for an id that has no button. refresh_profile_list uses the result unchecked, so the
// three ids it asks for must stay in the table above.
wxButton* VoiceProfileDialog::button(int id) const {
    for (auto* b : buttons_)
        if (b->GetId() == id) return b;
    return nullptr;
}

void VoiceProfileDialog::refresh_profile_list() {
    auto& manager = *service_.config_manager();
    list_->Clear();
    names_.clear();
    manager.refresh_voice_profiles();
    for (const auto& [name, profile] : manager.profiles()) names_.push_back(name);
    // Sorts by the stored names, byte by byte, not by the translated labels. "Émile" therefore
    // comes after "Zoe".
    std::sort(names_.begin(), names_.end());
    // The list takes the focus before buttons may be disabled, so the focus does not stay on
    // Remove when the last profile has just been deleted.
    list_->SetFocus();
    const bool any = !names_.empty();
    for (int id : {wxID_DEFAULT, wxID_EDIT, wxID_REMOVE}) button(id)->Enable(any);
    const auto active = manager.active_profile();
    // Starts with the first entry, or none in an empty list, and moves to the active profile if
    // the loop meets it: with A, B and C and B active, the result is 1.
    int selected = any ? 0 : wxNOT_FOUND;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        // Only the label is translated and marked; names_ keeps the name that the lookups need.
        std::string label = i18n::translate(names_[i]);
        if (active && active->name() == names_[i]) {
            label = i18n::fill_placeholders(_("{profile} (active)"), fmt::arg("profile", label));
            selected = static_cast<int>(i);
        }
        list_->Append(to_wx(label));
    }
    list_->SetSelection(selected);
}

std::optional<std::string> VoiceProfileDialog::selected_profile() const {
    const int index = list_->GetSelection();
    // Covers both no selection and an index beyond names_, so callers need to handle only an empty
    // result.
    if (index == wxNOT_FOUND || static_cast<std::size_t>(index) >= names_.size())
        return std::nullopt;
    return names_[static_cast<std::size_t>(index)];
}

void VoiceProfileDialog::onActivate(wxCommandEvent&) {
    const auto name = selected_profile();
    if (!name) return wxBell();
    const auto active = service_.config_manager()->active_profile();
    // A profile that is already active is not applied again: the dialog closes with the cancel
    // code and a bell.
    if (active && active->name() == *name) {
        close_dialog(*this, wxID_CANCEL);
        wxBell();
        return;
    }
    activate_profile(*name);
    close_dialog(*this, wxID_OK);
}

// Also called by onEdit to apply changed settings to the active profile. An unknown name changes
// nothing.
void VoiceProfileDialog::activate_profile(const std::string& name) {
    auto& manager = *service_.config_manager();
    const auto it = manager.profiles().find(name);
    if (it == manager.profiles().end()) return;
    manager.set_active_profile(it->second);
    // The profile is made active first, so the engine is initialized with it in force. Without a
    // ready book or a controller, only the active profile changes.
    if (service_.reader->ready() && service_.controller() != nullptr)
        service_.controller()->initialize_engine();
    service_.enable_deactivate_profile(true);
}

void VoiceProfileDialog::onEdit(wxCommandEvent&) {
    const auto name = selected_profile();
    auto& manager = *service_.config_manager();
    if (!name || !manager.profiles().contains(*name)) return wxBell();
    {
        // The scope destroys the editor before the profile is applied below.
        VoiceProfileEditorDialog editor(this, *name);
        editor.ShowModal();
    }
    const auto active = manager.active_profile();
    // The editor's result is not examined, so an active profile is applied again after Cancel as
    // well.
    if (active && active->name() == *name) activate_profile(*name);
}

void VoiceProfileDialog::onNew(wxCommandEvent&) {
    auto& manager = *service_.config_manager();
    std::string name;
    // Repeats only while the name is taken. Cancel, a blank name or another failure ends the whole
    // action with a bell, and success leaves by the break.
    while (true) {
        wxTextEntryDialog ask(this, to_wx(_("Profile Name:")), to_wx(_("New Voice Profile")));
        if (ask.ShowModal() != wxID_OK) return wxBell();
        const wxString typed = ask.GetValue();
        if (typed.Strip(wxString::both).empty()) return wxBell();
        name = title_case_profile_name(typed.utf8_string());
        try {
            // A ValueError is treated as a duplicate name and leads back to the prompt; because it
            // is caught before std::exception, it does not end the action.
            manager.create_voice_profile(name);
            break;
        } catch (const ValueError&) {
            wxMessageBox(to_wx(_("A voice profile with the same name already exists. Please select "
                                 "another name.")),
                         to_wx(_("Error")), wxOK | wxICON_WARNING, this);
        } catch (const std::exception& e) {
            log_exception(log(), "Cannot create the voice profile", e);
            return wxBell();
        }
    }
    // The editor works on the loaded copy, which is the one written afterwards.
    manager.refresh_voice_profiles();
    // Tested after the reload, so the at() below finds the profile.
    if (manager.profiles().contains(name)) {
        {
            VoiceProfileEditorDialog editor(this, name);
            editor.ShowModal();
        }
        // The profile is written however the editor was closed. A failed write is logged and the
        // list is still rebuilt.
        try {
            manager.profiles().at(name)->write();
        } catch (const std::exception& e) {
            log_exception(log(), "Cannot write the voice profile", e);
        }
    }
    refresh_profile_list();
}

void VoiceProfileDialog::onRemove(wxCommandEvent&) {
    const auto name = selected_profile();
    auto& manager = *service_.config_manager();
    if (!name || !manager.profiles().contains(*name)) return wxBell();
    const auto active = manager.active_profile();
    // The active profile cannot be removed; the user is told to deactivate it first, and nothing
    // is deleted.
    if (active && active->name() == *name) {
        wxMessageBox(to_wx(i18n::fill_placeholders(
                         _("Voice profile {profile} is the active profile.\nPlease deactivate it "
                           "first by clicking "
                           "'Deactivate Active Voice Profile` menu item from the speech menu."),
                         fmt::arg("profile", *name))),
                     to_wx(_("Cannot Remove Profile")), wxOK | wxICON_INFORMATION, this);
        return;
    }
    const int answer = wxMessageBox(
        to_wx(i18n::fill_placeholders(
            _("Are you sure you want to remove voice profile {profile}?\nThis cannot be undone."),
            fmt::arg("profile", *name))),
        to_wx(_("Remove Voice Profile?")), wxYES_NO | wxICON_QUESTION, this);
    // Any answer other than Yes leaves the profile alone.
    if (answer != wxYES) return;
    try {
        manager.delete_voice_profile(*name);
    } catch (const std::exception& e) {
        log_exception(log(), "Cannot remove the voice profile", e);
    }
    // Runs after a failed deletion too, so the list shows the profiles that are really left.
    refresh_profile_list();
}

// ---- VoiceProfileEditorDialog ----

VoiceProfileEditorDialog::VoiceProfileEditorDialog(wxWindow* parent,
                                                   const std::string& profile_name)
    : SimpleDialog(parent, to_wx(i18n::fill_placeholders(_("Voice Profile: {profile}"),
                                                         fmt::arg("profile", profile_name)))),
      profile_name_(profile_name) {
    // profile_name_ must be set by now, because addControls binds the page to it.
    build();
}

void VoiceProfileEditorDialog::addControls(wxPanel* pane) {
    // Passing a name ties the page to that profile; without one it would edit the configuration's
    // own speech settings.
    panel_ = new SpeechPanel(pane, profile_name_);
    pane->GetSizer()->Add(panel_, 1, wxEXPAND | wxALL, 5);
    panel_->engine_field()->SetFocus();
}

wxStdDialogButtonSizer* VoiceProfileEditorDialog::getButtons(wxWindow* parent) {
    wxStdDialogButtonSizer* buttons = gui::make_ok_cancel_buttons(parent);
    // The OK event travels from the button up to the dialog, where this handler takes it before
    // wxDialog's own handling. onSubmit does not skip the event, so it has to close the dialog
    // itself.
    Bind(wxEVT_BUTTON, &VoiceProfileEditorDialog::onSubmit, this, wxID_OK);
    return buttons;
}

void VoiceProfileEditorDialog::onSubmit(wxCommandEvent&) {
    // Saving comes before closing, and only OK leads here; Cancel closes the dialog without this
    // save.
    panel_->reconcile(gui::ReconciliationStrategies::save);
    close_dialog(*this, wxID_OK);
}

}  // namespace lexivore::text_to_speech

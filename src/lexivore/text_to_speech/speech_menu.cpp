/*
 * Builds the menu and toolbar commands of reading aloud and keeps their enabled state in step with
 * the speech engine. Menu items and toolbar tools share command ids, and their events are bound on
 * the main window, where thin handlers pass them to TextToSpeechService. The second half
 * implements that service's own window side: it hands its menu, tools, settings pages and
 * shortcuts to the program, and on_engine_state_changed refreshes icon and commands whenever the
 * engine changes state.
 */
#include "lexivore/text_to_speech/speech_menu.h"

#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "lexivore/gui/app_icons.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/content_view.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/text_to_speech/speech_panels.h"
#include "lexivore/text_to_speech/text_to_speech_service.h"
#include "lexivore/text_to_speech/voice_profile_dialogs.h"

namespace lexivore::text_to_speech {

using gui::to_wx;
using speechdriver::SynthState;

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("text_to_speech");
    return *logger;
}

// Gives a usable 16 by 16 bitmap whatever happens: a missing or unreadable icon is logged or
// passed over and a blank bitmap takes its place, so a toolbar tool never ends up without an
// image.
wxBitmap tool_icon(const std::string& name) {
    try {
        const wxImage& image = gui::app_icons(name);
        if (image.IsOk()) return wxBitmap(image.Scale(16, 16, wxIMAGE_QUALITY_HIGH));
    } catch (const std::exception& error) {
        log().warn("No toolbar icon {}: {}", name, error.what());
    }
    return wxBitmap(16, 16);
}

gui::SettingsPanel* make_reading_panel(wxWindow* parent) { return new ReadingPanel(parent); }
gui::SettingsPanel* make_speech_panel(wxWindow* parent) { return new SpeechPanel(parent); }

}  // namespace

// These keys repeat the accelerators written after the tab in the SpeechMenu labels. Change both
// together, or the shortcuts reported here no longer match the ones that work.
const std::map<int, std::string>& SPEECH_KEYBOARD_SHORTCUTS() {
    static const std::map<int, std::string> shortcuts{
        {StatefulSpeechMenuIds::play, "F5"},
        {StatefulSpeechMenuIds::pauseToggle, "F6"},
        {StatefulSpeechMenuIds::stop, "F7"},
        {StatelessSpeechMenuIds::voiceProfiles, "Ctrl-Shift-V"},
    };
    return shortcuts;
}

SpeechMenu::SpeechMenu(TextToSpeechService& service) : service_(service) {
    using S = StatefulSpeechMenuIds;
    using L = StatelessSpeechMenuIds;
    Append(S::play, to_wx(_("&Play\tF5")), to_wx(_("Start reading aloud")));
    Append(S::pauseToggle, to_wx(_("Pa&use/Resume\tF6")), to_wx(_("Pause/Resume reading aloud")));
    Append(S::stop, to_wx(_("&Stop\tF7")), to_wx(_("Stop reading aloud")));
    Append(S::rewind, to_wx(_("&Rewind\tAlt-LeftArrow")), to_wx(_("Skip to previous paragraph")));
    Append(S::fastforward, to_wx(_("&Fast Forward\tAlt-RightArrow")),
           to_wx(_("Skip to next paragraph")));
    Append(L::voiceProfiles, to_wx(_("&Voice Profiles\tCtrl-Shift-V")),
           to_wx(_("Manage voice profiles.")));
    Append(L::deactivateActiveVoiceProfile, to_wx(_("&Deactivate Active Voice Profile")),
           to_wx(_("Deactivate the active voice profile.")));
    // No profile can be deactivated until one is active; enable_deactivate_profile() switches this
    // item on and off later.
    Enable(L::deactivateActiveVoiceProfile, false);

    // The handlers sit on the window and not on the menu because toolbar tools send the same
    // wxEVT_MENU events, and playToggle has no menu item at all.
    wxWindow* window = service_.view;
    window->Bind(wxEVT_MENU, &SpeechMenu::onPlay, this, S::play);
    window->Bind(wxEVT_MENU, &SpeechMenu::onPauseToggle, this, S::pauseToggle);
    window->Bind(wxEVT_MENU, &SpeechMenu::onPlayToggle, this, S::playToggle);
    window->Bind(wxEVT_MENU, &SpeechMenu::onStop, this, S::stop);
    window->Bind(wxEVT_MENU, &SpeechMenu::onRewind, this, S::rewind);
    window->Bind(wxEVT_MENU, &SpeechMenu::onFastforward, this, S::fastforward);
    window->Bind(wxEVT_MENU, &SpeechMenu::onVoiceProfiles, this, L::voiceProfiles);
    window->Bind(wxEVT_MENU, &SpeechMenu::onDeactivateVoiceProfile, this,
                 L::deactivateActiveVoiceProfile);
    if (service_.view->contentTextCtrl != nullptr) {
        service_.view->contentTextCtrl->Bind(wxEVT_KEY_UP, &SpeechMenu::onKeyUp, this);
    }
}

void SpeechMenu::onPlay(wxCommandEvent&) { service_.play_or_resume(); }
void SpeechMenu::onPauseToggle(wxCommandEvent&) { service_.pause_or_resume(); }
// The toolbar's single play button and the menu's pause item end in the same service call.
void SpeechMenu::onPlayToggle(wxCommandEvent&) { service_.pause_or_resume(); }
void SpeechMenu::onStop(wxCommandEvent&) { service_.stop_playback(); }
void SpeechMenu::onRewind(wxCommandEvent&) { service_.rewind(); }
void SpeechMenu::onFastforward(wxCommandEvent&) { service_.fastforward(); }

void SpeechMenu::onVoiceProfiles(wxCommandEvent&) {
    {
        // The inner block destroys the dialog before the focus moves, so closing it cannot take
        // the focus away from the content view again.
        VoiceProfileDialog dialog(service_.view, to_wx(_("Voice Profiles")), service_);
        dialog.ShowModal();
    }
    service_.view->focus_content_view();
}

void SpeechMenu::onDeactivateVoiceProfile(wxCommandEvent&) { service_.deactivate_voice_profile(); }

void SpeechMenu::onKeyUp(wxKeyEvent& event) {
    // Skipping comes first so that the text control and other handlers get the event on each path,
    // including the early return below.
    event.Skip();
    // An exact comparison: Ctrl+Alt+Right or Shift+Alt+Right is not taken as a skip.
    if (event.GetModifiers() != wxMOD_ALT) return;
    const int code = event.GetKeyCode();
    if (code == WXK_RIGHT) {
        service_.fastforward();
    } else if (code == WXK_LEFT) {
        service_.rewind();
    }
}

// The service's window side

std::optional<std::set<int>> TextToSpeechService::stateful_menu_ids() const {
    return StatefulSpeechMenuIds::all();
}

std::optional<service::MenubarEntry> TextToSpeechService::process_menubar(wxMenuBar*) {
    // The pointer is kept because enable_deactivate_profile() reaches the menu through it later.
    menu_ = new SpeechMenu(*this);
    return service::MenubarEntry{20, menu_, _("S&peech")};
}

std::vector<service::ToolbarItem> TextToSpeechService::get_toolbar_items() {
    return {
        {52, "rewind", _("Back"), StatefulSpeechMenuIds::rewind},
        {53, "play", _("Play"), StatefulSpeechMenuIds::playToggle},
        {54, "fastforward", _("Forward"), StatefulSpeechMenuIds::fastforward},
        {55, "profile", _("Voice"), StatelessSpeechMenuIds::voiceProfiles},
        {56, "", "", std::nullopt},
    };
}

std::vector<service::SettingsPageEntry> TextToSpeechService::get_settings_panels() {
    return {
        {10, "reading", &make_reading_panel, _("Reading")},
        {15, "speech", &make_speech_panel, _("Voice")},
    };
}

std::map<int, std::string> TextToSpeechService::get_keyboard_shortcuts() {
    return SPEECH_KEYBOARD_SHORTCUTS();
}

// Called with the engine's new state. The icon is updated even when no document is loaded; the
// enabled states below are touched only when the reader is ready, since without a document they
// are not the engine's to decide.
void TextToSpeechService::on_engine_state_changed(SynthState state) {
    // The controller has cleared the highlights of a ready state before calling here.
    using S = StatefulSpeechMenuIds;
    wxToolBar* toolbar = view->toolbar;
    if (toolbar != nullptr && toolbar->FindById(S::playToggle) != nullptr) {
        toolbar->SetToolNormalBitmap(S::playToggle,
                                     tool_icon(state == SynthState::busy ? "pause" : "play"));
    }
    if (!reader->ready()) return;
    // In the ready state just play is enabled. While busy, play is off and pause, stop, rewind and
    // fast forward are on. In any remaining state, such as paused, play, pause and stop are on but
    // the two skips are off. playToggle is absent from the table, so its tool keeps the state it
    // has.
    const std::pair<int, bool> wanted[] = {
        {S::pauseToggle, state != SynthState::ready}, {S::stop, state != SynthState::ready},
        {S::play, state != SynthState::busy},         {S::fastforward, state == SynthState::busy},
        {S::rewind, state == SynthState::busy},
    };
    wxMenuBar* bar = view->GetMenuBar();
    for (const auto& [id, enable] : wanted) {
        // Each id is looked up first because not every command exists in both places, and
        // wxWidgets asserts when asked to enable an unknown menu item.
        if (bar != nullptr && bar->FindItem(id) != nullptr) bar->Enable(id, enable);
        if (toolbar != nullptr && toolbar->FindById(id) != nullptr) toolbar->EnableTool(id, enable);
    }
}

// May be called before process_menubar() has built the menu; the request then has no effect.
void TextToSpeechService::enable_deactivate_profile(bool enable) {
    if (menu_ != nullptr)
        menu_->Enable(StatelessSpeechMenuIds::deactivateActiveVoiceProfile, enable);
}

// Returns to the settings without a profile. The active profile must be cleared before
// configure_engine(), which would otherwise still see it. With a document open, speech is stopped,
// the engine is started anew, and reading begins at the caret.
void TextToSpeechService::deactivate_voice_profile() {
    if (!controller_) return;
    config_manager_->set_active_profile(nullptr);
    controller_->configure_engine();
    enable_deactivate_profile(false);
    if (!reader->ready()) return;
    // The old engine is silenced before it is replaced, so that its speech does not run on into
    // the new one.
    if (controller_->engine() != nullptr) controller_->stop_speech();
    controller_->initialize_engine();
    // The engine may not have started (no engine left): nothing to read with then.
    if (controller_->engine() == nullptr) return;
    controller_->speak_page(view->get_insertion_point());
}

}  // namespace lexivore::text_to_speech

// The Speech menu, its command ids and accelerators, and the toolbar tools of reading aloud.
#pragma once

#include <map>
#include <set>
#include <string>

#include <wx/defs.h>
#include <wx/menu.h>

class wxKeyEvent;
class wxCommandEvent;

namespace lexivore::text_to_speech {

class TextToSpeechService;

// Enabled by the main window while a document is open, then refined by the engine's state.
struct StatefulSpeechMenuIds {
    static constexpr int play = 251;
    static constexpr int playToggle = 252;  // toolbar only
    static constexpr int stop = 253;
    static constexpr int pauseToggle = 254;
    static constexpr int rewind = wxID_BACKWARD;
    static constexpr int fastforward = wxID_FORWARD;
    static std::set<int> all() {
        return {play, playToggle, stop, pauseToggle, rewind, fastforward};
    }
};

struct StatelessSpeechMenuIds {
    static constexpr int voiceProfiles = 255;
    static constexpr int deactivateActiveVoiceProfile = wxID_REVERT;
};

const std::map<int, std::string>& SPEECH_KEYBOARD_SHORTCUTS();

// Built once, when the main window collects the menus; its commands are bound on the window.
class SpeechMenu : public wxMenu {
  public:
    explicit SpeechMenu(TextToSpeechService& service);

    void onPlay(wxCommandEvent& event);
    void onPauseToggle(wxCommandEvent& event);
    void onPlayToggle(wxCommandEvent& event);
    void onStop(wxCommandEvent& event);
    void onRewind(wxCommandEvent& event);
    void onFastforward(wxCommandEvent& event);
    void onVoiceProfiles(wxCommandEvent& event);
    void onDeactivateVoiceProfile(wxCommandEvent& event);
    // Content view key releases: Alt+Right and Alt+Left (Alt alone) skip a paragraph; the
    // event goes on to the other handlers.
    void onKeyUp(wxKeyEvent& event);

  private:
    TextToSpeechService& service_;
};

}  // namespace lexivore::text_to_speech

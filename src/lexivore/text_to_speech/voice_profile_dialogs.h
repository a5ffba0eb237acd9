// The speech-engine chooser, the voice-profile manager and the voice-profile editor.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lexivore/gui/dialogs.h"

class wxButton;
class wxChoice;

namespace lexivore::text_to_speech {

class TextToSpeechService;
class SpeechPanel;

// Every letter that starts the text or follows a non-letter in upper (title) case, every other
// letter in lower case, by the Unicode character properties: "jim's voice" is "Jim'S Voice".
std::string title_case_profile_name(const std::string& name);

class SpeechEngineSelector : public gui::SimpleDialog {
  public:
    SpeechEngineSelector(wxWindow* parent, const wxString& title,
                         std::vector<wxString> engine_names, int initial_selection);
    // The chosen index, read after ShowModal.
    int selection() const;
    wxChoice* choice() const { return choice_; }

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override {
        return gui::make_ok_cancel_buttons(parent);
    }

  private:
    std::vector<wxString> names_;
    int initial_;
    wxChoice* choice_ = nullptr;
};

class VoiceProfileDialog : public gui::SimpleDialog {
  public:
    VoiceProfileDialog(wxWindow* parent, const wxString& title, TextToSpeechService& service);

    // The list again from disk, sorted, the active profile marked and selected.
    void refresh_profile_list();
    // The name the selected entry holds.
    std::optional<std::string> selected_profile() const;
    void onActivate(wxCommandEvent& event);
    void activate_profile(const std::string& name);
    void onEdit(wxCommandEvent& event);
    void onNew(wxCommandEvent& event);
    void onRemove(wxCommandEvent& event);

    wxChoice* profile_list() const { return list_; }
    wxButton* button(int id) const;

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow*) override { return nullptr; }

  private:
    TextToSpeechService& service_;
    wxChoice* list_ = nullptr;
    std::vector<std::string> names_;
    std::vector<wxButton*> buttons_;
};

class VoiceProfileEditorDialog : public gui::SimpleDialog {
  public:
    VoiceProfileEditorDialog(wxWindow* parent, const std::string& profile_name);

    // OK: the page saved into the profile, then closed.
    void onSubmit(wxCommandEvent& event);
    SpeechPanel* panel() const { return panel_; }

  protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override;

  private:
    std::string profile_name_;
    SpeechPanel* panel_ = nullptr;
};

}  // namespace lexivore::text_to_speech

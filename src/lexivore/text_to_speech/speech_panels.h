// The two preference pages of reading aloud: "Reading" (what Play reads and what happens while
// reading) and "Voice" (engine, voice, rate, pitch, volume and pauses). A Voice page may be bound
// to a voice profile instead of the configuration's own `speech` section.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "lexivore/gui/enum_controls.h"
#include "lexivore/gui/settings_panel.h"
#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/tts_config.h"

class wxButton;
class wxCheckBox;
class wxChoice;
class wxPanel;
class wxSlider;
class wxTextCtrl;

namespace lexivore::gui {
class EnhancedSpinCtrl;
}

namespace lexivore::text_to_speech {

class TextToSpeechService;

enum class ReadingMode : int { entire_book = 0, current_section = 1, current_page = 2 };
std::vector<ReadingMode> enum_members(std::type_identity<ReadingMode>);
std::string enum_name(std::type_identity<ReadingMode>);
std::string display(ReadingMode mode);

enum class StartReadingFrom : int { cursor_position = 0, beginning_of_page = 1 };
std::vector<StartReadingFrom> enum_members(std::type_identity<StartReadingFrom>);
std::string enum_name(std::type_identity<StartReadingFrom>);
std::string display(StartReadingFrom start);

// The read-aloud service of the main window above `window` (or of the program's top window).
TextToSpeechService* find_speech_service(wxWindow* window);

class ReadingPanel : public gui::SettingsPanel {
  public:
    explicit ReadingPanel(wxWindow* parent, gui::PreferencesDialog* dialog = nullptr,
                          std::shared_ptr<config::ConfigProvider> config_object = nullptr);
    std::string config_section() const override { return "reading"; }
    void reconcile(
        gui::ReconciliationStrategies strategy = gui::ReconciliationStrategies::load) override;
    bool has_changes() const override;

    gui::EnumRadioBox<ReadingMode>* reading_mode() const { return reading_mode_; }
    gui::EnumRadioBox<StartReadingFrom>* start_reading_from() const { return start_from_; }

  protected:
    void addControls(wxSizer* sizer) override;

  private:
    gui::EnumRadioBox<ReadingMode>* reading_mode_ = nullptr;
    gui::EnumRadioBox<StartReadingFrom>* start_from_ = nullptr;
};

class SpeechPanel : public gui::SettingsPanel {
  public:
    // `profile_name` none: the configuration's own speech settings.
    explicit SpeechPanel(wxWindow* parent, std::optional<std::string> profile_name = std::nullopt,
                         gui::PreferencesDialog* dialog = nullptr);
    std::string config_section() const override { return "speech"; }

    // Shows an engine and its voices; "" is the configured one. Nothing when it is shown already.
    void configure_with_engine(const std::string& engine_name = "");
    // "Change...": the engine chooser.
    void OnChoosEngine(wxCommandEvent& event);
    // Goes to the bound profile, or the configuration, never through the generic page code.
    void reconcile(
        gui::ReconciliationStrategies strategy = gui::ReconciliationStrategies::load) override;
    bool has_changes() const override;
    // After a save: the engine takes the new settings when they are the ones in force.
    void process_config_save();

    const speechdriver::EngineClass* engine() const { return engine_; }
    const std::vector<speechdriver::VoiceInfo>& voices() const { return voices_; }
    const std::optional<std::string>& profile_name() const { return profile_name_; }
    wxTextCtrl* engine_field() const { return engine_field_; }
    wxButton* change_button() const { return change_button_; }
    wxPanel* voice_panel() const { return voice_panel_; }
    wxChoice* voice_choice() const { return voice_choice_; }
    wxSlider* slider(const std::string& key) const;
    gui::EnhancedSpinCtrl* pause_control(const std::string& key) const;

  protected:
    void addControls(wxSizer* sizer) override;

  private:
    SpeechPanel(wxWindow* parent, std::optional<std::string> profile_name,
                gui::PreferencesDialog* dialog, TextToSpeechService* service,
                std::optional<speechdriver::VoiceProfileEditor> editor);
    int shown_default(const std::string& key) const;

    TextToSpeechService* service_;
    std::optional<std::string> profile_name_;
    std::optional<speechdriver::VoiceProfileEditor> editor_;
    std::vector<const speechdriver::EngineClass*> engines_;
    const speechdriver::EngineClass* engine_ = nullptr;
    std::vector<speechdriver::VoiceInfo> voices_;
    wxTextCtrl* engine_field_ = nullptr;
    wxButton* change_button_ = nullptr;
    wxPanel* voice_panel_ = nullptr;
    wxChoice* voice_choice_ = nullptr;
    std::array<wxSlider*, 3> sliders_{};
    std::array<gui::EnhancedSpinCtrl*, 4> pauses_{};
};

}  // namespace lexivore::text_to_speech

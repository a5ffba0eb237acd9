// The read-aloud service ("text_to_speech"): wires the window, the reader and the named signals
// to the windowless reading logic (speechdriver/read_aloud.h), and answers the window's media
// keys. Engine events reach the GUI thread through the window's deferred calls.
#pragma once

#include <memory>
#include <string_view>

#include "lexivore/service/media_controls.h"
#include "lexivore/service/service.h"
#include "lexivore/speechdriver/read_aloud.h"
#include "lexivore/speechdriver/tts_config.h"
#include "lexivore/text_to_speech/media_key_listener.h"
#include "lexivore/text_to_speech/speech_menu.h"

namespace lexivore::text_to_speech {

class TextToSpeechService final : public service::LexivoreService, public service::MediaControls {
public:
    static constexpr std::string_view service_name = "text_to_speech";
    // The engine classes this machine offers, fixed once per process.
    static const std::vector<const speechdriver::EngineClass*>& speech_engines();
    // Available when there is at least one engine.
    static bool check();

    TextToSpeechService(service::View* view, EBookReader* reader);
    ~TextToSpeechService() override;

    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override;
    void post_init() override;
    void shutdown() override;
    // The Speech menu, toolbar, accelerators and pages (speech_menu.cpp).
    std::optional<std::set<int>> stateful_menu_ids() const override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::vector<service::ToolbarItem> get_toolbar_items() override;
    std::vector<service::SettingsPageEntry> get_settings_panels() override;
    std::map<int, std::string> get_keyboard_shortcuts() override;

    void play_or_resume();
    void pause_or_resume() override;
    void stop_playback();
    void fastforward() override;
    void rewind() override;
    void close();

    speechdriver::ReadAloudController* controller() const { return controller_.get(); }
    speechdriver::TTSConfigManager* config_manager() const { return config_manager_.get(); }
    SpeechMenu* speech_menu() const { return menu_; }

    // The menu and toolbar follow the engine (GUI thread).
    void on_engine_state_changed(speechdriver::SynthState state);
    // The menu item that ends the active profile.
    void enable_deactivate_profile(bool enable);
    // No active profile: the configuration's own speech settings, and with a document open
    // reading starts again from the caret.
    void deactivate_voice_profile();

private:
    void _update_listener_state();

    std::unique_ptr<speechdriver::TTSConfigManager> config_manager_;
    std::unique_ptr<speechdriver::ReaderReadAloudDocument> document_;
    std::unique_ptr<speechdriver::ReadAloudController> controller_;
    std::unique_ptr<MediaKeyListener> listener_;
    SpeechMenu* menu_ = nullptr;
};

}  // namespace lexivore::text_to_speech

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

    void play_or_resume();
    void pause_or_resume() override;
    void stop_playback();
    void fastforward() override;
    void rewind() override;
    void close();

    speechdriver::ReadAloudController* controller() const { return controller_.get(); }
    speechdriver::TTSConfigManager* config_manager() const { return config_manager_.get(); }

private:
    void _update_listener_state();
    void on_engine_state_changed(speechdriver::SynthState state);

    std::unique_ptr<speechdriver::TTSConfigManager> config_manager_;
    std::unique_ptr<speechdriver::ReaderReadAloudDocument> document_;
    std::unique_ptr<speechdriver::ReadAloudController> controller_;
    std::unique_ptr<MediaKeyListener> listener_;
};

}  // namespace lexivore::text_to_speech

// The SAPI 5 engine ("sapi5") over the voice automation object of win32/sapi_voice.h. Utterances
// become SAPI's own XML; pitch, which the object lacks, travels as markup around each utterance.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/ssml_converter.h"
#include "lexivore/speechdriver/win32/sapi_voice.h"

namespace lexivore::speechdriver {

using win32::SPAudioState;
using win32::SpeechVoiceEvents;
using win32::SpeechVoiceSpeakFlags;

extern const std::map<PauseSpec, int> PAUSE_MAP;    // milliseconds
extern const std::map<RateSpec, int> RATE_MAP;      // percent
extern const std::map<VolumeSpec, int> VOLUME_SPEC;  // level

// Percent 0..100 to SAPI's -10..10, rounded down (49 gives -1).
int _percentToRate(int percent);
// Percent 0..100 to the absolute middle pitch -25..25, rounded down.
int _percentToPitch(int percent);

class SapiSpeechConverter final : public BaseSpeechConverter {
  public:
    std::string start(const std::optional<i18n::LocaleInfo>& locale) const override;
    std::string end() const override { return "</xml>"; }
    std::string text(const std::string& content) const override { return escape(content); }
    // The text the root holds before its first child.
    std::string ssml(const std::string& content) const override;
    std::string sentence(const std::string& content) const override { return escape(content); }
    std::string bookmark(const std::string& name) const override;
    std::string pause(const PauseValue& pause) const override;
    std::string audio(const std::string& uri) const override;
    std::string start_paragraph() const override { return "\r\n"; }
    std::string end_paragraph() const override { return "\r\n"; }
    std::string start_voice(const VoiceInfo& voice) const override;
    std::string end_voice() const override { return "</voice>"; }
    std::string start_emph(EmphSpec) const override { return "<emph>"; }
    std::string end_emph() const override { return "</emph>"; }
    std::string start_prosody(const Prosody& prosody) const override;
    std::string end_prosody(const Prosody& prosody) const override;
};

extern const SapiSpeechConverter sapi_speech_converter;

class SapiSpeechEngine;

// The voice's events, forwarded while the engine lives (the sink never keeps it alive).
class SapiEventSink final : public win32::ISapiVoiceEvents {
  public:
    explicit SapiEventSink(SapiSpeechEngine* engine) : engine_(engine) {}
    void StartStream(long stream_number, long position) override;
    void Bookmark(long stream_number, long position, const std::string& bookmark,
                  long bookmark_id) override;
    void EndStream(long stream_number, long position) override;
    void detach();

  private:
    std::recursive_mutex mutex_;  // a handler may close the engine
    SapiSpeechEngine* engine_;
};

class SapiSpeechEngine final : public BaseSpeechEngine {
  public:
    static constexpr const char* COM_CLASS = "SAPI.SPVoice";

    // COMError when the voice object cannot be created.
    SapiSpeechEngine();
    ~SapiSpeechEngine() override;
    static const EngineClass& engine_class_info();
    // The class is registered under HKEY_CLASSES_ROOT (the registry stand-in here).
    static bool check();

    void close() override;
    std::vector<VoiceInfo> get_voices() override;
    SynthState state() const override;
    std::optional<VoiceInfo> voice() const override;
    void set_voice(const VoiceInfo& voice) override;
    int pitch() const override;
    void set_pitch(int value) override;
    int rate() const override;
    void set_rate(int value) override;
    int volume() const override;
    void set_volume(int value) override;
    SpeechUtterance preprocess_utterance(const SpeechUtterance& utterance) override;
    void speak_utterance(const SpeechUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    // The voice object in use (replaced at every voice change).
    std::shared_ptr<win32::ISapiVoice> tts() const { return tts_; }

  private:
    friend class SapiEventSink;
    void _init_tts();
    void _pause_switch(bool switch_);
    void _set_state(SynthState state);
    void report_bookmark(const std::string& name) {
        emit(EngineEvent::bookmark_reached, name, this);
    }

    mutable std::mutex state_mutex_;
    SynthState state_ = SynthState::ready;
    std::shared_ptr<win32::ISpObjectToken> _voice_token;
    int pitch_ = 50;
    std::shared_ptr<win32::ISapiVoice> tts_;
    std::shared_ptr<SapiEventSink> _events_connection;
    std::shared_ptr<win32::ISpAudio> tts_audio_stream;
};

}  // namespace lexivore::speechdriver

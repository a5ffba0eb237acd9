// The eSpeak NG engine ("espeakng"): a thin object over the process's one eSpeak NG runtime
// (espeak_binding.h). Voices, rate, pitch and volume belong to the runtime, so a change made
// through any engine object applies to all; marks and the end of speech reach only the object
// whose request they belong to, through its event sink.
#pragma once

#include <memory>

#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/ssml_converter.h"

namespace lexivore::speechdriver {

// The SSML converter, with audio elements as audio bookmarks: the library plays no audio.
class ESpeakSsmlSpeechConverter : public SsmlSpeechConverter {
  public:
    std::string audio(const std::string& uri) const override;
};

class ESpeakSpeechEngine;

// Forwards the runtime's reports to its engine while the engine lives, and keeps the last state.
class EventSink {
  public:
    explicit EventSink(ESpeakSpeechEngine* engine) : engine_(engine) {}
    void on_state_changed(SynthState state);
    void on_bookmark_reached(const std::string& name);
    SynthState state() const { return state_.load(); }
    void detach();

  private:
    std::mutex mutex_;
    ESpeakSpeechEngine* engine_;  // null once the engine has closed
    std::atomic<SynthState> state_{SynthState::ready};
};

class ESpeakSpeechEngine final : public BaseSpeechEngine {
  public:
    // OSError or WaveOutError when the runtime does not start; RuntimeError when it has no voice.
    ESpeakSpeechEngine();
    ~ESpeakSpeechEngine() override;
    static const EngineClass& engine_class_info();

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

    // What speak_utterance gives the library.
    std::string ssml_for(const SpeechUtterance& utterance) const;

    // Half-way values go to the even neighbour.
    static int paramToPercent(int current, int min, int max);
    static int percentToParam(int percent, int min, int max);

  private:
    friend class EventSink;
    void report_state(SynthState state) { emit(EngineEvent::state_changed, state, sink_.get()); }
    void report_bookmark(const std::string& name) {
        emit(EngineEvent::bookmark_reached, name, sink_.get());
    }

    std::shared_ptr<EventSink> sink_;
};

}  // namespace lexivore::speechdriver

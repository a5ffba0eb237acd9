// The OneCore engine ("onecore") over the bridge of win32/voxbridge.h. The bridge owns the state
// and plays the audio; the engine converts utterances to SSML, maps rates onto bands when the
// synthesizer cannot change prosody, and plays audio elements itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/ssml_converter.h"
#include "lexivore/speechdriver/win32/voxbridge.h"

namespace lexivore::speechdriver::onecore {

extern const std::map<win32::VoxbridgeState, SynthState> VoxbridgeStateToSynthState;

// Rate bands, lowest first; each band's percentages are [low, high).
struct RateBand {
    RateSpec spec;
    int low;
    int high;
    int midpoint() const { return (low + high) / 2; }
};
extern const std::vector<RateBand> RATE_MAP;

// SSML with audio elements as audio bookmarks.
class VoxbridgeSsmlSpeechConverter final : public SsmlSpeechConverter {
  public:
    std::string audio(const std::string& uri) const override;
};

class OcSpeechEngine;

class EventSink final : public win32::IVoxbridgeSink {
  public:
    explicit EventSink(OcSpeechEngine* engine) : engine_(engine) {}
    void on_state_changed(win32::VoxbridgeState state) override;
    void on_bookmark_reached(const std::string& name) override;
    void log(const std::string& message, int level) override;
    void detach();

  private:
    std::recursive_mutex mutex_;  // a handler may close the engine
    OcSpeechEngine* engine_;
};

class OcSpeechEngine final : public BaseSpeechEngine {
  public:
    // What the bridge makes fails (ConnectionError, RuntimeError) leaves the constructor.
    OcSpeechEngine();
    ~OcSpeechEngine() override;
    static const EngineClass& engine_class_info();

    void close() override;
    std::vector<VoiceInfo> get_voices() override;
    SynthState state() const override;
    std::optional<VoiceInfo> voice() const override;
    void set_voice(const VoiceInfo& voice) override;
    int pitch() const override;
    void set_pitch(int value) override;
    int rate() const override;
    // ValueError "The provided rate is out of range" outside 0..100.
    void set_rate(int value) override;
    int volume() const override;
    // ValueError "The provided volume level is out of range" for a value the bridge refuses.
    void set_volume(int value) override;
    SpeechUtterance preprocess_utterance(const SpeechUtterance& utterance) override;
    void speak_utterance(const SpeechUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    // The SSML that speak_utterance hands the bridge.
    std::string ssml_for(const SpeechUtterance& utterance) const;
    win32::IVoxbridge& synth() { return *synth_; }

  private:
    friend class EventSink;
    void report_state(SynthState s) { emit(EngineEvent::state_changed, s, this); }
    void report_bookmark(const std::string& n) { emit(EngineEvent::bookmark_reached, n, this); }

    std::shared_ptr<EventSink> event_sink;
    std::unique_ptr<win32::IVoxbridge> synth_;
    RateSpec rate_band_ = RateSpec::medium;
};

}  // namespace lexivore::speechdriver::onecore

namespace lexivore::speechdriver {
using onecore::OcSpeechEngine;
}

// Scripted stand-ins for engines this platform lacks, offered only in test builds through the
// fake-engine hook (LEXIVORE_TEST_FAKE_ENGINES). A fake converts each utterance to SSML, records
// it, and reports busy, every bookmark in order and ready; with `auto_play` on it does so at
// once on the calling thread, else when the test calls `play_next`.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lexivore/speechdriver/speech_engine.h"

namespace lexivore::speechdriver {

// What every instance of one fake class does; tests set it before the engines start.
struct FakeEngineScript {
    bool available = true;                 // the class check
    bool fail_on_create = false;           // construction raises RuntimeError
    std::vector<VoiceInfo> voices;         // default: "fake-en-us" (en-US) and "fake-fr" (fr-FR)
    std::set<std::string> refused_voices;  // ids that the voice setter refuses
    int lowest_value = 0;                  // rate, pitch and volume outside these are refused
    int highest_value = 100;
    bool auto_play = true;
};

// The script of a fake class ("sapi5", "onecore", "piper" or any other name).
FakeEngineScript& fake_engine_script(const std::string& name);
// Every utterance the instances of a class were given, as SSML, in order; and clears it.
std::vector<std::string> take_fake_engine_log(const std::string& name);
// The class of a fake; created on first use and kept for the process.
const EngineClass* fake_engine_class(const std::string& name);

class FakeSpeechEngine : public BaseSpeechEngine {
  public:
    explicit FakeSpeechEngine(const EngineClass& engine_class);
    ~FakeSpeechEngine() override;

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
    void speak_utterance(const SpeechUtterance& utterance) override;
    void stop() override;
    void pause() override;
    void resume() override;

    // Speaks the oldest queued utterance (its events on this thread); false when none is queued.
    bool play_next();
    std::size_t queued() const;
    // The live instance of a class created last (the one a service uses), or null.
    static FakeSpeechEngine* last_created(const std::string& name);

  private:
    void set_state(SynthState state);
    void check_value(int value) const;
    void play(const SpeechUtterance& utterance);

    mutable std::mutex mutex_;
    FakeEngineScript script_;
    std::optional<VoiceInfo> voice_;
    int rate_;
    int pitch_;
    int volume_;
    SynthState state_ = SynthState::ready;
    std::vector<SpeechUtterance> queue_;
    bool closed_ = false;
};

}  // namespace lexivore::speechdriver

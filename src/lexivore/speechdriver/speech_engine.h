// The contract every speech engine fulfils: voices, 0..100 scales for rate, pitch and volume, one
// asynchronous `speak`, and two events (a bookmark was reached, the state changed).
//
// What callers may rely on:
// 1. `speak` returns at once; utterances are spoken in the order of the calls.
// 2. Elements are spoken in order; every bookmark the caller put in is reported by its name as
//    given; bookmarks an engine adds for itself never are.
// 3. Audio elements play at their place; pauses become silence of their length or strength.
// 4. Every state change is reported (ready -> busy -> ready, busy <-> paused); `stop` works from
//    any state and ends ready.
// 5. `bind` takes bookmark_reached and state_changed, several handlers each, called in order.
// 6. The rate, pitch and volume setters take 0..100 and raise ValueError for a value the engine
//    refuses.
// 7. The voice setter takes one of the engine's own voices.
// 8. Commands come from the GUI thread; events may come from any thread.
// 9. Several instances of one engine may live at once; one never changes another's voice,
//    settings, queue or handlers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/signals.h"
#include "lexivore/speechdriver/utterance.h"
#include "lexivore/speechdriver/voice_info.h"

namespace lexivore::speechdriver {

// Declared in signals.h, where the state travels in speech_engine_state_changed.
enum class SynthState : int { ready = 0, busy = 1, paused = 2 };

enum class EngineEvent : int { bookmark_reached = 1, state_changed = 2, speech_progress = 3 };

// The argument of an event: the bookmark's name, or the new state.
using EngineEventValue = std::variant<std::string, SynthState>;
// Called with the reporting engine (or its event sink) and the value.
using EngineEventHandler = std::function<void(const void* source, const EngineEventValue& value)>;

// What `configure` applies: "voice" ("" keeps the engine's own), and -1 for the defaults.
struct EngineConfig {
    std::string voice;
    int rate = -1;
    int pitch = -1;
    int volume = -1;
};

class BaseSpeechEngine;

// An engine class: its key, what is shown, its defaults, the check and how to make one.
struct EngineClass {
    std::string name;
    std::string display_name;
    bool display_name_translatable = true;
    int default_rate = 50;
    int default_pitch = 50;
    int default_volume = 75;
    std::function<bool()> check;
    std::function<std::unique_ptr<BaseSpeechEngine>()> create;
};

class BaseSpeechEngine {
  public:
    // RuntimeError "Could not load <name> speech engine." when the class check fails.
    explicit BaseSpeechEngine(const EngineClass& engine_class);
    virtual ~BaseSpeechEngine() = default;
    BaseSpeechEngine(const BaseSpeechEngine&) = delete;
    BaseSpeechEngine& operator=(const BaseSpeechEngine&) = delete;

    const EngineClass& engine_class() const { return class_; }
    const std::string& name() const { return class_.name; }

    // Engines call this from their destructor (errors are swallowed there).
    virtual void close() = 0;

    // Voice first, then rate, pitch and volume: a refused value falls back to the default; an
    // unknown voice falls back to the first usable one, and ValueError when there is none.
    void configure(const EngineConfig& engine_config);

    virtual std::vector<VoiceInfo> get_voices() = 0;
    std::vector<VoiceInfo> get_voices_by_language(const i18n::LocaleInfo& language);

    virtual SynthState state() const = 0;
    virtual std::optional<VoiceInfo> voice() const = 0;
    virtual void set_voice(const VoiceInfo& voice) = 0;
    virtual int pitch() const = 0;
    virtual void set_pitch(int value) = 0;
    virtual int rate() const = 0;
    virtual void set_rate(int value) = 0;
    virtual int volume() const = 0;
    virtual void set_volume(int value) = 0;

    void speak(const SpeechUtterance& utterance);
    virtual void speak_utterance(const SpeechUtterance& utterance) = 0;
    virtual SpeechUtterance preprocess_utterance(const SpeechUtterance& utterance) {
        return utterance;
    }
    virtual void stop() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;

    // NotImplementedError for speech_progress.
    virtual void bind(EngineEvent event, EngineEventHandler handler);

    // ValueError "Invalid voice {voice_ident}" when no voice has that id.
    void set_voice_from_string(const std::string& voice_ident);

  protected:
    // Hands an event to the handlers bound to it, in binding order (any thread).
    void emit(EngineEvent event, const EngineEventValue& value, const void* source = nullptr);

  private:
    const EngineClass& class_;
    std::mutex handlers_mutex_;
    std::vector<std::pair<EngineEvent, EngineEventHandler>> handlers_;
};

// A fresh instance's first voice (of the language, when given) that it accepts; none when none.
std::optional<VoiceInfo> get_first_available_voice(
    const EngineClass& engine_class,
    const std::optional<i18n::LocaleInfo>& language = std::nullopt);

// The no-speech engine: always available, silent, never listed.
class DummySpeechEngine final : public BaseSpeechEngine {
  public:
    DummySpeechEngine();
    static const EngineClass& engine_class_info();

    void close() override {}
    std::vector<VoiceInfo> get_voices() override { return {}; }
    SynthState state() const override { return SynthState::ready; }
    std::optional<VoiceInfo> voice() const override { return std::nullopt; }
    void set_voice(const VoiceInfo&) override {}
    int pitch() const override { return 50; }
    void set_pitch(int) override {}
    int rate() const override { return 50; }
    void set_rate(int) override {}
    int volume() const override { return 100; }
    void set_volume(int) override {}
    void speak_utterance(const SpeechUtterance&) override {}
    void stop() override {}
    void pause() override {}
    void resume() override {}
    void bind(EngineEvent, EngineEventHandler) override {}
};

// The engine classes this machine offers, in order, built once per process: eSpeak NG when it
// is built in, and in test builds the fakes named by the fake-engine hook. Never the dummy.
const std::vector<const EngineClass*>& TTS_ENGINES();

// By name ("sapi" is "sapi5"): LookupError "Engine '{engine_name}' was not found." when none of
// `speech_engines` has it. Without a name: the first class that starts and closes, else the dummy.
const EngineClass& get_engine(const std::vector<const EngineClass*>& speech_engines,
                              const std::optional<std::string>& engine_name);

}  // namespace lexivore::speechdriver

/*
 * Does the engine-independent work of speech output: applies settings with fallbacks, finds
 * voices, passes events to handlers and chooses an engine class. An EngineClass supplies a check
 * and a factory; the base constructor runs the check, and the free functions use the factory to
 * make short-lived instances for probing. Settings go through configure to the engine's own
 * setters, and speak sends an utterance through preprocess_utterance to speak_utterance. The
 * handler list is guarded by a mutex, since events may come from any thread.
 */
#include "lexivore/speechdriver/speech_engine.h"

#include <algorithm>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/speechdriver/espeak_engine.h"
#include "lexivore/speechdriver/fake_speech_engine.h"
#include "lexivore/speechdriver/onecore_engine.h"
#include "lexivore/speechdriver/piper_engine.h"
#include "lexivore/speechdriver/sapi_engine.h"
#include "lexivore/test_hooks.h"

namespace lexivore::speechdriver {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver");
    return *logger;
}
}  // namespace

// Keeps a reference to the description, not a copy, so the EngineClass must outlive the engine. An
// empty check counts as a failed one.
BaseSpeechEngine::BaseSpeechEngine(const EngineClass& engine_class) : class_(engine_class) {
    if (!class_.check || !class_.check()) {
        throw RuntimeError("Could not load " + class_.name + " speech engine.");
    }
}

void BaseSpeechEngine::configure(const EngineConfig& engine_config) {
    if (!engine_config.voice.empty()) {
        try {
            set_voice_from_string(engine_config.voice);
        } catch (const ValueError&) {
            // The search tries voices on a fresh instance of the class, not on this engine.
            const auto fallback = get_first_available_voice(class_);
            if (!fallback) {
                throw ValueError("No usable voice for the engine " + class_.name);
            }
            set_voice(*fallback);
        }
    }
    // A wanted value of -1 goes straight to the fallback: with rate -1 and a default_rate of 50,
    // the setter gets 50. A refused 70 also ends at 50, but a refused fallback throws out of
    // configure and leaves the later settings unapplied.
    const auto apply = [](int wanted, int fallback, auto&& setter) {
        try {
            setter(wanted != -1 ? wanted : fallback);
        } catch (const ValueError&) {
            setter(fallback);
        }
    };
    apply(engine_config.rate, class_.default_rate, [this](int v) { set_rate(v); });
    apply(engine_config.pitch, class_.default_pitch, [this](int v) { set_pitch(v); });
    apply(engine_config.volume, class_.default_volume, [this](int v) { set_volume(v); });
}

std::vector<VoiceInfo> BaseSpeechEngine::get_voices_by_language(const i18n::LocaleInfo& language) {
    std::vector<VoiceInfo> voices;
    for (auto& v : get_voices()) {
        if (v.speaks_language(language)) voices.push_back(std::move(v));
    }
    // Stable, so voices that compare equal keep the order in which the engine lists them.
    std::stable_sort(voices.begin(), voices.end());
    return voices;
}

void BaseSpeechEngine::speak(const SpeechUtterance& utterance) {
    speak_utterance(preprocess_utterance(utterance));
}

void BaseSpeechEngine::bind(EngineEvent event, EngineEventHandler handler) {
    if (event != EngineEvent::bookmark_reached && event != EngineEvent::state_changed) {
        throw NotImplementedError("The engine " + class_.name + " does not report this event");
    }
    std::lock_guard lock(handlers_mutex_);
    handlers_.emplace_back(event, std::move(handler));
}

void BaseSpeechEngine::emit(EngineEvent event, const EngineEventValue& value, const void* source) {
    // Handlers are copied under the lock and called after its release: one that calls bind would
    // otherwise lock the same non-recursive mutex twice. A handler bound during this event first
    // hears the next one.
    std::vector<EngineEventHandler> targets;
    {
        std::lock_guard lock(handlers_mutex_);
        for (const auto& [e, h] : handlers_) {
            if (e == event) targets.push_back(h);
        }
    }
    for (const auto& h : targets) h(source ? source : this, value);
}

void BaseSpeechEngine::set_voice_from_string(const std::string& voice_ident) {
    for (const auto& v : get_voices()) {
        if (v.id == voice_ident) {
            set_voice(v);
            return;
        }
    }
    throw ValueError("Invalid voice " + voice_ident);
}

std::optional<VoiceInfo> get_first_available_voice(
    const EngineClass& engine_class, const std::optional<i18n::LocaleInfo>& language) {
    auto engine = engine_class.create();
    const auto voices = language ? engine->get_voices_by_language(*language) : engine->get_voices();
    std::optional<VoiceInfo> found;
    for (const auto& v : voices) {
        try {
            engine->set_voice_from_string(v.id);
            found = v;
            break;
        } catch (const ValueError&) {
        }
    }
    // A failing close must not lose the voice already found, which is a copy and outlives the
    // instance.
    try {
        engine->close();
    } catch (const std::exception&) {
    }
    return found;
}

DummySpeechEngine::DummySpeechEngine() : BaseSpeechEngine(engine_class_info()) {}

const EngineClass& DummySpeechEngine::engine_class_info() {
    static const EngineClass info{
        .name = "dummy",
        .display_name = wxTRANSLATE("No Speech"),
        .check = [] { return true; },
        .create = [] { return std::make_unique<DummySpeechEngine>(); },
    };
    return info;
}

const std::vector<const EngineClass*>& TTS_ENGINES() {
    // Built on the first call and kept, so the fake names read then hold for the rest of the
    // process.
    static const std::vector<const EngineClass*> engines = [] {
        std::vector<const EngineClass*> list;
        // Stand-ins of engines this platform lacks, in test builds only, never as a real engine.
        if constexpr (test_hooks::enabled) {
            for (const auto& name : test_hooks::fake_engines()) {
                const EngineClass* fake = fake_engine_class(name);
                // Duplicates among the fakes are the same class object; further down names are
                // compared, which lets a fake displace a real engine.
                if (fake && std::find(list.begin(), list.end(), fake) == list.end()) {
                    list.push_back(fake);
                }
            }
        }
        // In the platform's order; a fake of the same name stands in for the engine. OneCore sits
        // on speech-dispatcher here. SAPI 5 and Piper have only stand-ins on this machine, so
        // they are listed in test builds only. eSpeak NG is always offered: it is linked, and
        // its construction tells whether audio works.
        std::vector<const EngineClass*> real{&OcSpeechEngine::engine_class_info()};
        if constexpr (test_hooks::enabled) {
            real.push_back(&SapiSpeechEngine::engine_class_info());
            real.push_back(&PiperSpeechEngine::engine_class_info());
        }
        real.push_back(&ESpeakSpeechEngine::engine_class_info());
        for (const auto* cls : real) {
            if (std::none_of(list.begin(), list.end(),
                             [&](const auto* e) { return e->name == cls->name; })) {
                list.push_back(cls);
            }
        }
        return list;
    }();
    return engines;
}

// A named class is returned without being started, so creating it can still throw. "sapi" is
// searched as "sapi5", yet the error quotes the name as given.
const EngineClass& get_engine(const std::vector<const EngineClass*>& speech_engines,
                              const std::optional<std::string>& engine_name) {
    if (engine_name) {
        const std::string wanted = *engine_name == "sapi" ? "sapi5" : *engine_name;
        for (const auto* cls : speech_engines) {
            if (cls->name == wanted) return *cls;
        }
        throw LookupError("Engine '" + *engine_name + "' was not found.");
    }
    for (const auto* cls : speech_engines) {
        try {
            // Making and closing an instance is the test: a failed check, constructor or close is
            // logged and the next class gets its turn.
            auto engine = cls->create();
            engine->close();
            return *cls;
        } catch (const std::exception& e) {
            log().warn("Fallback check failed for engine: {}\n{}", cls->name, traceback_of(e));
        }
    }
    return DummySpeechEngine::engine_class_info();
}

}  // namespace lexivore::speechdriver

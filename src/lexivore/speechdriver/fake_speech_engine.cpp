/*
 * Plays utterances without sound by emitting their events, with a script deciding what succeeds. A
 * process-wide registry, keyed by class name and guarded by one mutex, holds scripts, SSML logs,
 * classes and the newest instance; each engine copies its script when built and guards its own
 * voice, values and queue with a second mutex. speak_utterance logs the SSML, then either plays at
 * once or queues for play_next. Events are emitted with neither mutex held, so that a handler can
 * call back into the engine or the registry.
 */
#include "lexivore/speechdriver/fake_speech_engine.h"

#include <algorithm>
#include <map>

#include "lexivore/speechdriver/ssml_converter.h"

namespace lexivore::speechdriver {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, FakeEngineScript> scripts;
    std::map<std::string, std::vector<std::string>> logs;
    std::map<std::string, std::unique_ptr<EngineClass>> classes;
    std::map<std::string, FakeSpeechEngine*> last;
};

Registry& registry() {
    static auto* r = new Registry;  // engines may outlive static destruction order
    return *r;
}

std::vector<VoiceInfo> default_voices() {
    return {
        VoiceInfo{.id = "fake-en-us",
                  .name = "Fake English",
                  .desc = "",
                  .language = i18n::LocaleInfo("en_US")},
        VoiceInfo{.id = "fake-fr",
                  .name = "Fake French",
                  .desc = "",
                  .language = i18n::LocaleInfo("fr_FR")},
    };
}

// The caller must hold the registry's mutex. Default voices go in only when the entry is new, so a
// test that empties the list keeps it empty.
FakeEngineScript& script_locked(Registry& r, const std::string& name) {
    auto [it, added] = r.scripts.try_emplace(name);
    if (added) it->second.voices = default_voices();
    return it->second;
}

FakeEngineScript script_copy(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return script_locked(r, name);
}
}  // namespace

FakeEngineScript& fake_engine_script(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The reference stays valid because map nodes do not move, but the caller's edits happen
    // outside the lock. Engines already built keep their copy and do not see them.
    return script_locked(r, name);
}

std::vector<std::string> take_fake_engine_log(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return std::exchange(r.logs[name], {});
}

const EngineClass* fake_engine_class(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.classes[name];
    if (!slot) {
        auto cls = std::make_unique<EngineClass>();
        cls->name = name;
        cls->display_name = name;
        if (name == "sapi5") {
            cls->display_name = "Microsoft Speech API version 5 (SAPI 5}";
            cls->display_name_translatable = false;
        } else if (name == "onecore") {
            cls->display_name = "One-core Synthesizer";
            cls->default_rate = 20;
        } else if (name == "piper") {
            cls->display_name = "Piper Neural TTS";
        }
        // The check reads the script afresh at each call, so a change of `available` counts at
        // once. It takes the registry's mutex and so must not be called while that is held.
        cls->check = [name] { return script_copy(name).available; };
        // The raw pointer stays good because the registry owns the class and never removes it.
        const EngineClass* raw = cls.get();
        cls->create = [raw] { return std::make_unique<FakeSpeechEngine>(*raw); };
        slot = std::move(cls);
    }
    return slot.get();
}

FakeSpeechEngine::FakeSpeechEngine(const EngineClass& engine_class)
    : BaseSpeechEngine(engine_class),
      script_(script_copy(engine_class.name)),
      rate_(engine_class.default_rate),
      pitch_(engine_class.default_pitch),
      volume_(engine_class.default_volume) {
    // A failed construction throws before the registration below, so last_created never returns a
    // half-built engine.
    if (script_.fail_on_create) {
        throw RuntimeError("Could not load " + engine_class.name + " speech engine.");
    }
    if (!script_.voices.empty()) voice_ = script_.voices.front();
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.last[name()] = this;
}

FakeSpeechEngine::~FakeSpeechEngine() {
    try {
        close();
    } catch (...) {
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Cleared only if this is still the newest: with A built before B, destroying A leaves B
    // registered, while destroying B leaves null and does not bring A back.
    if (r.last[name()] == this) r.last[name()] = nullptr;
}

FakeSpeechEngine* FakeSpeechEngine::last_created(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.last.find(name);
    return it == r.last.end() ? nullptr : it->second;
}

void FakeSpeechEngine::close() {
    std::lock_guard lock(mutex_);
    // Queued utterances vanish without any event, so play_next then returns false.
    queue_.clear();
    closed_ = true;
}

std::vector<VoiceInfo> FakeSpeechEngine::get_voices() { return script_.voices; }

SynthState FakeSpeechEngine::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::optional<VoiceInfo> FakeSpeechEngine::voice() const {
    std::lock_guard lock(mutex_);
    return voice_;
}

void FakeSpeechEngine::set_voice(const VoiceInfo& voice) {
    // Refused before anything changes, so the old voice stays. An id that is neither refused nor
    // in the script's list is accepted. The script is not changed after construction, so it is
    // read without the lock.
    if (script_.refused_voices.count(voice.id) != 0) throw ValueError("Invalid voice " + voice.id);
    std::lock_guard lock(mutex_);
    voice_ = voice;
}

// Both limits are allowed: with the defaults 0 and 100 pass, and -1 and 101 throw. The setters
// call this before they store, so a refused value leaves the old one.
void FakeSpeechEngine::check_value(int value) const {
    if (value < script_.lowest_value || value > script_.highest_value) {
        throw ValueError("Value out of range: " + std::to_string(value));
    }
}

int FakeSpeechEngine::pitch() const {
    std::lock_guard lock(mutex_);
    return pitch_;
}
void FakeSpeechEngine::set_pitch(int value) {
    check_value(value);
    std::lock_guard lock(mutex_);
    pitch_ = value;
}
int FakeSpeechEngine::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}
void FakeSpeechEngine::set_rate(int value) {
    check_value(value);
    std::lock_guard lock(mutex_);
    rate_ = value;
}
int FakeSpeechEngine::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}
void FakeSpeechEngine::set_volume(int value) {
    check_value(value);
    std::lock_guard lock(mutex_);
    volume_ = value;
}

void FakeSpeechEngine::speak_utterance(const SpeechUtterance& utterance) {
    std::optional<i18n::LocaleInfo> language;
    // voice() takes the engine's mutex itself, so it must be called before that is locked here.
    if (const auto v = voice()) language = v->language;
    const std::string ssml = ssml_converter.convert(utterance, language);
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Logged before playing or queueing, so an utterance that is later dropped by stop still
        // appears. Instances of one class share the log.
        r.logs[name()].push_back(ssml);
    }
    if (script_.auto_play) {
        play(utterance);
        return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(utterance);
}

bool FakeSpeechEngine::play_next() {
    SpeechUtterance next;
    {
        // The utterance is taken out under the lock and played after its release, because play
        // locks the same mutex through set_state.
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        next = queue_.front();
        queue_.erase(queue_.begin());
    }
    play(next);
    return true;
}

std::size_t FakeSpeechEngine::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// Elements other than bookmarks are passed over: text, bookmark "1", text, bookmark "2" gives
// busy, "1", "2", ready. An empty utterance still gives busy and ready.
void FakeSpeechEngine::play(const SpeechUtterance& utterance) {
    set_state(SynthState::busy);
    for (const auto& e : utterance) {
        if (e.kind == SpeechElementKind::bookmark) emit(EngineEvent::bookmark_reached, e.text());
    }
    set_state(SynthState::ready);
}

void FakeSpeechEngine::set_state(SynthState state) {
    {
        // Stored before the event goes out, so a handler that asks state() sees the new value.
        // Repeats are emitted too: stop on a ready engine reports ready again.
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    emit(EngineEvent::state_changed, state);
}

void FakeSpeechEngine::stop() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    set_state(SynthState::ready);
}

void FakeSpeechEngine::pause() {
    // play ends in ready, so a pause has an effect only while play is running, from a handler or
    // from another thread.
    if (state() == SynthState::busy) set_state(SynthState::paused);
}

void FakeSpeechEngine::resume() {
    if (state() == SynthState::paused) set_state(SynthState::busy);
}

}  // namespace lexivore::speechdriver

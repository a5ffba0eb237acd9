/*
 * Speech goes down as SSML and reports come back through a sink. An utterance gets a start mark,
 * is converted with the current voice's language and is queued on the shared runtime with a
 * callback; that callback turns marks and the end of speech into busy, bookmark and ready reports,
 * which the sink passes on until it is detached. Voice and parameters are read from and written to
 * the runtime, with no copy kept here. preprocess_utterance has to run before speak_utterance,
 * since the busy report depends on the mark it adds.
 */
#include "lexivore/speechdriver/espeak_engine.h"

#include <cmath>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/speechdriver/audio_bookmarks.h"
#include "lexivore/speechdriver/espeak_binding.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.espeak");
    return *logger;
}

const ESpeakSsmlSpeechConverter espeak_converter{};

// Cuts the folder and the variant and lowers the case: "gmw/en-US+klatt" gives "en-us". Different
// identifiers can share such an id, so get_voices also keeps the full identifier in the voice's
// data.
std::string voice_id(const std::string& identifier) {
    std::string id = identifier.substr(
        identifier.rfind('/') == std::string::npos ? 0 : identifier.rfind('/') + 1);
    id = utils::ascii_lower(id);
    return id.substr(0, id.find('+'));
}

// The runtime's reports, routed to the sink of the object that issued the request.
_espeak::MarkCallback callback_for(const std::weak_ptr<EventSink>& weak) {
    // Only a weak reference is captured, so a request still held by the runtime does not keep a
    // closed engine's sink alive; the lock keeps the sink alive for the length of one report.
    return [weak](const std::optional<std::string>& name) {
        const auto sink = weak.lock();
        if (!sink) {
            log().warn("A report reached a closed eSpeak NG engine");
            return;
        }
        if (!name) {
            sink->on_state_changed(SynthState::ready);
        } else if (*name == _espeak::META_BOOKMARK_START) {
            sink->on_state_changed(SynthState::busy);
        } else {
            sink->on_bookmark_reached(*name);
        }
    };
}
}  // namespace

std::string ESpeakSsmlSpeechConverter::audio(const std::string& uri) const {
    return bookmark(create_audio_bookmark_name(uri));
}

void EventSink::on_state_changed(SynthState state) {
    std::lock_guard lock(mutex_);
    // A repeated state ends here, so listeners hear changes only, and a closed sink that is
    // already ready takes another ready without a warning.
    if (state_ == state) return;
    if (engine_ == nullptr) {
        log().warn("A state reached a closed eSpeak NG engine");
        state_ = SynthState::ready;
        return;
    }
    state_ = state;
    engine_->report_state(state);
}

void EventSink::on_bookmark_reached(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        log().warn("A bookmark reached a closed eSpeak NG engine");
        return;
    }
    // Bookmarks made by the converter's audio() are consumed here; listeners get only the others.
    if (process_audio_bookmark(name)) return;
    engine_->report_bookmark(name);
}

void EventSink::detach() {
    // Reports hold the same mutex while they use the engine, so this waits for a running report,
    // and none can reach the engine once it returns.
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
}

const EngineClass& ESpeakSpeechEngine::engine_class_info() {
    static const EngineClass info{
        .name = "espeakng",
        .display_name = wxTRANSLATE("eSpeak NG"),
        .check = [] { return true; },
        .create = [] { return std::make_unique<ESpeakSpeechEngine>(); },
    };
    return info;
}

ESpeakSpeechEngine::ESpeakSpeechEngine()
    : BaseSpeechEngine(engine_class_info()), sink_(std::make_shared<EventSink>(this)) {
    // Read before initialize, which would make the answer true for every engine. A later engine
    // thus keeps the voice already selected, and a default is chosen only by the one that starts
    // the runtime or when no voice is set.
    const bool starting = !_espeak::is_running();
    _espeak::initialize(callback_for(sink_));
    if (starting || !_espeak::getCurrentVoice()) {
        const auto& voices = _espeak::getVoiceList();
        if (voices.empty()) throw RuntimeError("eSpeak NG has no voice");
        const auto en = std::find_if(voices.begin(), voices.end(), [](const auto& v) {
            return utils::iequals_ascii(v.language, "en-US");
        });
        _espeak::setVoice(en != voices.end() ? *en : voices.front());
    }
}

ESpeakSpeechEngine::~ESpeakSpeechEngine() {
    try {
        close();
    } catch (...) {
    }
}

void ESpeakSpeechEngine::close() {
    // Detach comes first because a callback may hold its own reference to the sink beyond the
    // reset. The runtime goes on for other engines, and a second close does nothing.
    if (sink_) sink_->detach();
    sink_.reset();
}

std::vector<VoiceInfo> ESpeakSpeechEngine::get_voices() {
    std::vector<VoiceInfo> voices;
    for (const auto& v : _espeak::getVoiceList()) {
        if (v.identifier.empty()) continue;
        try {
            VoiceInfo info{.id = voice_id(v.identifier),
                           .name = v.name,
                           .desc = v.name + " (" + v.language + ")",
                           .language = i18n::LocaleInfo(v.language)};
            // set_voice and voice() work with this full identifier, not with the shortened id. A
            // language that LocaleInfo refuses costs only its own voice.
            info.data["id"] = v.identifier;
            voices.push_back(std::move(info));
        } catch (const std::exception& e) {
            log().warn("Failed to set voice locale {}", e.what());
        }
    }
    return voices;
}

SynthState ESpeakSpeechEngine::state() const { return sink_ ? sink_->state() : SynthState::ready; }

// None also when the current identifier is not in the list from get_voices, for example because
// its language was refused there.
std::optional<VoiceInfo> ESpeakSpeechEngine::voice() const {
    const auto current = _espeak::getCurrentVoice();
    if (!current) return std::nullopt;
    for (auto& v : const_cast<ESpeakSpeechEngine*>(this)->get_voices()) {
        if (v.data["id"] == current->identifier) return v;
    }
    return std::nullopt;
}

void ESpeakSpeechEngine::set_voice(const VoiceInfo& voice) {
    const auto it = voice.data.find("id");
    if (it == voice.data.end()) throw ValueError("Invalid voice " + voice.id);
    _espeak::setVoiceByName(it->second);
}

int ESpeakSpeechEngine::paramToPercent(int current, int min, int max) {
    return static_cast<int>(
        std::nearbyint(static_cast<double>(current - min) / (max - min) * 100.0));
}

// With the rate's range, 50 percent is 0.5 * 369 + 80 = 264.5, which goes to the even 264;
// paramToPercent turns that into 184 / 369 * 100 = 49.9 and so back to 50.
int ESpeakSpeechEngine::percentToParam(int percent, int min, int max) {
    return static_cast<int>(std::nearbyint(percent / 100.0 * (max - min) + min));
}

// 0..100 spans the library's own range, 80 to 449 words a minute, with no boost on top.
int ESpeakSpeechEngine::rate() const {
    return paramToPercent(_espeak::getParameter(_espeak::espeakRATE), _espeak::minRate,
                          _espeak::maxRate);
}
void ESpeakSpeechEngine::set_rate(int value) {
    _espeak::setParameter(_espeak::espeakRATE,
                          percentToParam(value, _espeak::minRate, _espeak::maxRate));
}
int ESpeakSpeechEngine::pitch() const {
    return paramToPercent(_espeak::getParameter(_espeak::espeakPITCH), _espeak::minPitch,
                          _espeak::maxPitch);
}
void ESpeakSpeechEngine::set_pitch(int value) {
    _espeak::setParameter(_espeak::espeakPITCH,
                          percentToParam(value, _espeak::minPitch, _espeak::maxPitch));
}
// Volume is passed through unscaled in both directions, unlike rate and pitch.
int ESpeakSpeechEngine::volume() const { return _espeak::getParameter(_espeak::espeakVOLUME); }
void ESpeakSpeechEngine::set_volume(int value) {
    _espeak::setParameter(_espeak::espeakVOLUME, value);
}

// The mark goes in front of everything else, so its arrival means that the speech has begun.
// Without it the sink would stay ready and would also drop the final ready as a repeat.
SpeechUtterance ESpeakSpeechEngine::preprocess_utterance(const SpeechUtterance& utterance) {
    SpeechUtterance wrapped(utterance.priority());
    wrapped.add_bookmark(_espeak::META_BOOKMARK_START);
    wrapped += utterance;
    return wrapped;
}

std::string ESpeakSpeechEngine::ssml_for(const SpeechUtterance& utterance) const {
    // The root carries the voice's language, so that the voice reads with its own rules.
    std::optional<i18n::LocaleInfo> language;
    if (const auto v = voice()) language = v->language;
    return espeak_converter.convert(utterance, language);
}

void ESpeakSpeechEngine::speak_utterance(const SpeechUtterance& utterance) {
    // A closed engine has no sink to report to, so its utterances are dropped silently.
    if (!sink_) return;
    _espeak::speak(ssml_for(utterance), callback_for(sink_));
}

// The runtime is stopped first, so that ready is reported after the queued requests have been made
// void. These include requests of other engine objects, as the queue is shared.
void ESpeakSpeechEngine::stop() {
    _espeak::stop();
    if (sink_) sink_->on_state_changed(SynthState::ready);
}

// The runtime's callback carries only marks and the end of speech, so the paused state, like busy
// in resume, is reported from here.
void ESpeakSpeechEngine::pause() {
    _espeak::pause(true);
    if (sink_) sink_->on_state_changed(SynthState::paused);
}

void ESpeakSpeechEngine::resume() {
    _espeak::pause(false);
    if (sink_) sink_->on_state_changed(SynthState::busy);
}

}  // namespace lexivore::speechdriver

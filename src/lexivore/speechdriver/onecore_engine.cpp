/*
 * Drives a speech synthesiser behind a native bridge: utterances go to it as SSML, and its states
 * and bookmarks come back through a sink that forwards them until the engine closes. Voice, pitch,
 * volume and state live in the bridge and are asked for each time. The rate does too where the
 * bridge supports prosody; otherwise the engine remembers a rate band, and preprocess_utterance
 * wraps the speech in a prosody element that carries it. The sink must exist before the bridge is
 * created and be detached before the bridge is destroyed.
 */
#include "lexivore/speechdriver/onecore_engine.h"

#include <cmath>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/speechdriver/audio_bookmarks.h"

namespace lexivore::speechdriver::onecore {

namespace {

spdlog::logger& logger() {
    static const auto logger = get_logger("speechdriver.onecore");
    return *logger;
}

const VoxbridgeSsmlSpeechConverter converter{};

}  // namespace

const std::map<win32::VoxbridgeState, SynthState> VoxbridgeStateToSynthState{
    {win32::VoxbridgeState::Ready, SynthState::ready},
    {win32::VoxbridgeState::Paused, SynthState::paused},
    {win32::VoxbridgeState::Busy, SynthState::busy},
};

// The bands join without gaps and must stay in rising order up to 100; set_rate treats the lower
// limit as inside and the upper one as outside, except at 100.
const std::vector<RateBand> RATE_MAP{
    {RateSpec::extra_slow, 0, 20}, {RateSpec::slow, 20, 40},        {RateSpec::medium, 40, 60},
    {RateSpec::fast, 60, 80},      {RateSpec::extra_fast, 80, 100},
};

std::string VoxbridgeSsmlSpeechConverter::audio(const std::string& uri) const {
    return bookmark(create_audio_bookmark_name(uri));
}

void EventSink::detach() {
    // Waits for a report in progress, since reports use the engine under this mutex; later ones
    // find null and are only logged.
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
}

void EventSink::on_state_changed(win32::VoxbridgeState state) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        logger().warn("A state reached a closed OneCore engine");
        return;
    }
    // Repeated states are passed on as they come.
    engine_->report_state(VoxbridgeStateToSynthState.at(state));
}

void EventSink::on_bookmark_reached(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        logger().warn("A bookmark reached a closed OneCore engine");
        return;
    }
    // Audio elements travel as bookmarks made by audio(); they are consumed here and not reported
    // to listeners.
    if (process_audio_bookmark(name)) return;
    engine_->report_bookmark(name);
}

void EventSink::log(const std::string& message, int level) {
    // The thresholds are lower limits: 40 and above is an error, 35 a warning, 20 info and 19
    // debug.
    const auto spd_level = level >= 40   ? spdlog::level::err
                           : level >= 30 ? spdlog::level::warn
                           : level >= 20 ? spdlog::level::info
                                         : spdlog::level::debug;
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    logger().log(spd_level, "{}", message);
}

OcSpeechEngine::OcSpeechEngine() : BaseSpeechEngine(engine_class_info()) {
    event_sink = std::make_shared<EventSink>(this);
    // The sink is handed over at creation, so it has to be made first.
    synth_ = win32::voxbridge_provider().create(event_sink);
}

OcSpeechEngine::~OcSpeechEngine() {
    try {
        close();
    } catch (const std::exception&) {
    }
    // The bridge's threads end before the sink they may still be calling.
    synth_.reset();
}

const EngineClass& OcSpeechEngine::engine_class_info() {
    static const EngineClass info{
        .name = "onecore",
        .display_name = win32::voxbridge_provider().display_name,
        .default_rate = 20,
        .check = [] { return win32::voxbridge_provider().available(); },
        .create = [] { return std::make_unique<OcSpeechEngine>(); },
    };
    return info;
}

// Only the reports are cut off; the bridge lives on until the destructor, so the getters still
// work after a close.
void OcSpeechEngine::close() {
    if (event_sink) event_sink->detach();
    event_sink.reset();
}

std::vector<VoiceInfo> OcSpeechEngine::get_voices() {
    std::vector<VoiceInfo> voices;
    for (const auto& v : synth_->get_voices()) {
        try {
            voices.push_back(VoiceInfo{.id = v.id,
                                       .name = v.name,
                                       .desc = v.name,
                                       .language = i18n::LocaleInfo(v.language)});
        } catch (const std::exception& e) {
            // One language the locale table lacks must not hide every voice.
            logger().warn("Skipping the voice {}: {}", v.id, e.what());
        }
    }
    return voices;
}

SynthState OcSpeechEngine::state() const {
    return VoxbridgeStateToSynthState.at(synth_->get_state());
}

// None when the bridge's current voice was skipped by get_voices for its language.
std::optional<VoiceInfo> OcSpeechEngine::voice() const {
    const std::string id = synth_->get_voice().id;
    for (auto& v : const_cast<OcSpeechEngine*>(this)->get_voices()) {
        if (v.id == id) return v;
    }
    return std::nullopt;
}

void OcSpeechEngine::set_voice(const VoiceInfo& voice) {
    synth_->set_voice_str(voice.id);
}

int OcSpeechEngine::pitch() const {
    // The conversion cuts off any fraction instead of rounding it, as in rate and volume.
    return static_cast<int>(synth_->get_pitch());
}

void OcSpeechEngine::set_pitch(int value) {
    synth_->set_pitch(value);
}

int OcSpeechEngine::rate() const {
    try {
        return static_cast<int>(synth_->get_rate());
    } catch (const RuntimeError&) {
        for (const auto& band : RATE_MAP) {
            if (band.spec == rate_band_) return band.midpoint();
        }
        return 50;
    }
}

void OcSpeechEngine::set_rate(int value) {
    if (value < 0 || value > 100) throw ValueError("The provided rate is out of range");
    if (synth_->is_prosody_supported()) {
        synth_->set_rate(value);
        return;
    }
    for (const auto& band : RATE_MAP) {
        // 40 falls in medium, not slow, because the upper limit is outside its band; the second
        // test lets 100 into the last band, which would otherwise match nothing.
        if (value >= band.low && (value < band.high || band.high == 100)) {
            rate_band_ = band.spec;
            return;
        }
    }
}

int OcSpeechEngine::volume() const {
    return static_cast<int>(synth_->get_volume());
}

void OcSpeechEngine::set_volume(int value) {
    try {
        synth_->set_volume(static_cast<double>(value));
    } catch (const std::exception&) {
        // Whatever the bridge throws becomes a ValueError, so callers have one type to catch.
        throw ValueError("The provided volume level is out of range");
    }
}

SpeechUtterance OcSpeechEngine::preprocess_utterance(const SpeechUtterance& utterance) {
    // With prosody support the bridge already has the rate from set_rate, so the utterance goes
    // through unchanged.
    if (synth_->is_prosody_supported()) return utterance;
    SpeechUtterance out(utterance.priority());
    // The rate is the band's midpoint, so 41 and 59 sound alike. The new utterance takes over the
    // priority, and the closing element repeats the same prosody as the opening one.
    const Prosody prosody{.rate = RateValue(std::to_string(rate()))};
    out.append({SpeechElementKind::start_prosody, prosody});
    out.add(utterance);
    out.append({SpeechElementKind::end_prosody, prosody});
    return out;
}

std::string OcSpeechEngine::ssml_for(const SpeechUtterance& utterance) const {
    return converter.convert(utterance);
}

void OcSpeechEngine::speak_utterance(const SpeechUtterance& utterance) {
    win32::VoxbridgeUtterance native;
    native.add_ssml(ssml_for(utterance));
    synth_->speak(native);
}

// No state is reported here or in pause and resume; listeners hear of a change when the bridge
// calls the sink.
void OcSpeechEngine::stop() {
    synth_->stop();
}

void OcSpeechEngine::pause() {
    synth_->pause();
}

void OcSpeechEngine::resume() {
    synth_->resume();
}

}  // namespace lexivore::speechdriver::onecore

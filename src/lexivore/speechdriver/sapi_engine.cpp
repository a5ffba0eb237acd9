/*
 * Turns utterances into SAPI's XML, speaks them through a voice object and passes that object's
 * events back as engine events. Utterances are wrapped with the current pitch, converted to markup
 * and queued asynchronously; stream and bookmark callbacks then arrive through an event sink.
 * Changing the voice replaces the voice object, sink and audio stream together, and the old sink
 * is detached before the new one is connected. The state has its own lock, because both callbacks
 * and control methods write it.
 */
#include "lexivore/speechdriver/sapi_engine.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>

#include "lexivore/logger.h"
#include "lexivore/platforms/win32/registry.h"
#include "lexivore/speechdriver/audio_bookmarks.h"
#include "lexivore/speechdriver/win32/win_kernel.h"

namespace lexivore::speechdriver {

namespace {

spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.sapi5");
    return *logger;
}

// Rounds toward minus infinity, where integer division would cut toward zero: -1 / 5 gives -1
// here, not 0.
int floor_div(int a, int b) {
    return static_cast<int>(std::floor(static_cast<double>(a) / b));
}

// Reads the number at the front and ignores what follows, so "30%" gives 30. The plus sign is
// skipped by hand because from_chars does not accept one. No leading number, or one too large for
// int, gives nullopt.
std::optional<int> leading_int(const std::string& s) {
    int v = 0;
    const auto* first = s.data();
    if (!s.empty() && s.front() == '+') ++first;
    const auto [p, ec] = std::from_chars(first, s.data() + s.size(), v);
    if (ec != std::errc{} || p == first) return std::nullopt;
    return v;
}

std::string quoted(const std::string& v) {
    return "\"" + v + "\"";
}

}  // namespace

const std::map<PauseSpec, int> PAUSE_MAP{
    {PauseSpec::null, 0},   {PauseSpec::extra_small, 50}, {PauseSpec::small, 150},
    {PauseSpec::medium, 300}, {PauseSpec::large, 500},     {PauseSpec::extra_large, 1000},
};

const std::map<RateSpec, int> RATE_MAP{
    {RateSpec::extra_slow, 20}, {RateSpec::slow, 30},      {RateSpec::medium, 50},
    {RateSpec::fast, 70},       {RateSpec::extra_fast, 90},
};

const std::map<VolumeSpec, int> VOLUME_SPEC{
    {VolumeSpec::default_, 75}, {VolumeSpec::silent, 0}, {VolumeSpec::extra_soft, 20},
    {VolumeSpec::soft, 40},     {VolumeSpec::medium, 50}, {VolumeSpec::loud, 80},
    {VolumeSpec::extra_loud, 100},
};

int _percentToRate(int percent) {
    return floor_div(percent - 50, 5);
}

int _percentToPitch(int percent) {
    return floor_div(percent, 2) - 25;
}

std::string SapiSpeechConverter::start(const std::optional<i18n::LocaleInfo>&) const {
    return "<xml version=\"1.0\">";
}

// For a root holding "Hi ", a child element and " now", the result is "Hi ". Comments ahead of
// that child are passed over, and text that is not well-formed throws ValueError.
std::string SapiSpeechConverter::ssml(const std::string& content) const {
    xmlDoc* doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) throw ValueError("The SSML text is not well-formed");
    std::string out;
    if (xmlNode* root = xmlDocGetRootElement(doc)) {
        for (xmlNode* n = root->children; n != nullptr && n->type != XML_ELEMENT_NODE;
             n = n->next) {
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                out += reinterpret_cast<const char*>(n->content ? n->content : BAD_CAST "");
            }
        }
    }
    xmlFreeDoc(doc);
    return escape(out);
}

std::string SapiSpeechConverter::bookmark(const std::string& name) const {
    return "<bookmark mark=" + quoted(escape(name)) + "/>";
}

std::string SapiSpeechConverter::pause(const PauseValue& pause) const {
    const std::int64_t ms = std::holds_alternative<PauseSpec>(pause)
                                ? PAUSE_MAP.at(std::get<PauseSpec>(pause))
                                : std::get<std::int64_t>(pause);
    return "<silence msec=" + quoted(std::to_string(ms)) + "/>";
}

// The URI is packed into a bookmark name; when the voice reaches that mark,
// SapiEventSink::Bookmark hands it to process_audio_bookmark, and a mark handled there is not
// reported to the engine's listeners.
std::string SapiSpeechConverter::audio(const std::string& uri) const {
    return bookmark(create_audio_bookmark_name(uri));
}

std::string SapiSpeechConverter::start_voice(const VoiceInfo& voice) const {
    return "<voice required=" + quoted("Name=" + escape(voice.name)) + ">";
}

namespace {

// The not_set check must come before the lookup, as RATE_MAP has no entry for it and at() would
// throw. With nullopt no rate tag is written.
std::optional<int> rate_percent(const Prosody& p) {
    if (!p.rate) return std::nullopt;
    if (const auto* spec = std::get_if<RateSpec>(&*p.rate)) {
        if (*spec == RateSpec::not_set) return std::nullopt;
        return RATE_MAP.at(*spec);
    }
    return leading_int(std::get<std::string>(*p.rate));
}

std::optional<int> volume_level(const Prosody& p) {
    if (!p.volume) return std::nullopt;
    if (const auto* spec = std::get_if<VolumeSpec>(&*p.volume)) {
        if (*spec == VolumeSpec::not_set) return std::nullopt;
        return VOLUME_SPEC.at(*spec);
    }
    return leading_int(std::get<std::string>(*p.volume));
}

}  // namespace

// Opens up to three tags in the order pitch, rate, volume. Pitch 50, rate slow and volume loud
// give absmiddle 0, absspeed -4 (30 percent through _percentToRate) and level 80.
std::string SapiSpeechConverter::start_prosody(const Prosody& p) const {
    std::string out;
    if (p.pitch) out += "<pitch absmiddle=" + quoted(std::to_string(_percentToPitch(*p.pitch))) + ">";
    if (const auto rate = rate_percent(p)) {
        out += "<rate absspeed=" + quoted(std::to_string(_percentToRate(*rate))) + ">";
    }
    if (const auto level = volume_level(p)) {
        out += "<volume level=" + quoted(std::to_string(*level)) + ">";
    }
    return out;
}

// Closes in the reverse order of start_prosody and asks the same helpers which tags were opened,
// so it must get the same Prosody or the XML would no longer nest.
std::string SapiSpeechConverter::end_prosody(const Prosody& p) const {
    std::string out;
    if (volume_level(p)) out += "</volume>";
    if (rate_percent(p)) out += "</rate>";
    if (p.pitch) out += "</pitch>";
    return out;
}

const SapiSpeechConverter sapi_speech_converter{};

// Waits for a handler running on another thread; after that no new event reaches the engine. The
// recursive mutex lets a handler call this on its own thread.
void SapiEventSink::detach() {
    std::lock_guard lock(mutex_);
    engine_ = nullptr;
}

void SapiEventSink::StartStream(long, long) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        log().warn("Called StartStream method on SapiSink while the synthesizer is dead");
        return;
    }
    engine_->_set_state(SynthState::busy);
}

void SapiEventSink::Bookmark(long, long, const std::string& bookmark, long) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        log().warn("Called Bookmark method on SapiSink while the synthesizer is dead");
        return;
    }
    if (process_audio_bookmark(bookmark)) return;
    engine_->report_bookmark(bookmark);
}

void SapiEventSink::EndStream(long, long) {
    std::lock_guard lock(mutex_);
    if (engine_ == nullptr) {
        log().warn("Called stream end method on EndStream while the synthesizer is dead");
        return;
    }
    engine_->_set_state(SynthState::ready);
}

SapiSpeechEngine::SapiSpeechEngine() : BaseSpeechEngine(engine_class_info()) {
    _init_tts();
}

SapiSpeechEngine::~SapiSpeechEngine() {
    try {
        close();
    } catch (const std::exception&) {
    }
}

const EngineClass& SapiSpeechEngine::engine_class_info() {
    static const EngineClass info{
        .name = "sapi5",
        .display_name = "Microsoft Speech API version 5 (SAPI 5}",
        .display_name_translatable = false,
        .default_rate = 50,
        .default_pitch = 50,
        .default_volume = 75,
        .check = [] { return SapiSpeechEngine::check(); },
        .create = [] { return std::make_unique<SapiSpeechEngine>(); },
    };
    return info;
}

bool SapiSpeechEngine::check() {
    try {
        platforms::win32::RegKey key(platforms::win32::RegRoots::ClassesRoot, COM_CLASS, false);
        key.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Builds and swaps the voice object. The new one is created and given its token before the old one
// is touched, so a failure in either step leaves the current voice connected. Pitch survives
// because it lives in pitch_.
void SapiSpeechEngine::_init_tts() {
    // A new object starts again from SAPI's own rate and volume.
    auto tts = win32::create_sapi_voice(COM_CLASS);
    if (_voice_token) tts->SetVoice(_voice_token);
    if (_events_connection) _events_connection->detach();
    if (tts_) tts_->Disconnect();
    _events_connection = std::make_shared<SapiEventSink>(this);
    tts->Connect(_events_connection);
    tts->SetEventInterests(SpeechVoiceEvents::StartInputStream | SpeechVoiceEvents::Bookmark |
                           SpeechVoiceEvents::EndInputStream);
    // Cleared first, so a voice without an audio interface leaves it null and _pause_switch falls
    // back to the voice's own Pause and Resume.
    tts_audio_stream.reset();
    try {
        tts_audio_stream = tts->AudioOutputStreamAudio();
    } catch (const win32::COMError&) {
        log().warn("SAPI5 voice does not support ISPAudio");
    }
    tts_ = std::move(tts);
}

void SapiSpeechEngine::close() {
    if (_events_connection) _events_connection->detach();
    if (tts_) tts_->Disconnect();
    _events_connection.reset();
    tts_audio_stream.reset();
    tts_.reset();
}

std::vector<VoiceInfo> SapiSpeechEngine::get_voices() {
    std::vector<VoiceInfo> voices;
    if (!tts_) return voices;
    for (const auto& token : tts_->GetVoices()) {
        try {
            const std::string id = token->Id();
            const std::string description = token->GetDescription();
            const std::string attr = token->GetAttribute("language");
            std::uint32_t lcid = 0;
            // The attribute holds hexadecimal language ids separated by semicolons, and the first
            // one counts: "409;9" gives "409", parsed as 0x409. A value that does not parse, or
            // has no locale name, falls back to "en".
            const std::string hex = attr.substr(0, attr.find(';'));
            const auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), lcid, 16);
            std::optional<std::string> locale;
            if (ec == std::errc{} && p != hex.data()) locale = win32::LCIDToLocaleName(lcid);
            VoiceInfo v{.id = id,
                        .name = description,
                        .desc = description,
                        .language = i18n::LocaleInfo(locale.value_or("en"))};
            voices.push_back(std::move(v));
        } catch (const std::exception&) {
            log().warn("Could not get the voice info. Skipping...");
        }
    }
    return voices;
}

SynthState SapiSpeechEngine::state() const {
    std::lock_guard lock(state_mutex_);
    return state_;
}

std::optional<VoiceInfo> SapiSpeechEngine::voice() const {
    auto voices = const_cast<SapiSpeechEngine*>(this)->get_voices();
    if (voices.empty()) return std::nullopt;
    const auto current = tts_ ? tts_->Voice() : nullptr;
    if (current) {
        const std::string id = current->Id();
        for (auto& v : voices) {
            if (v.id == id) return v;
        }
    }
    return voices.front();
}

void SapiSpeechEngine::set_voice(const VoiceInfo& voice) {
    if (!tts_) return;
    for (const auto& token : tts_->GetVoices()) {
        if (token->Id() == voice.id) {
            _voice_token = token;
            break;
        }
    }
    _init_tts();
}

int SapiSpeechEngine::pitch() const {
    return pitch_;
}

void SapiSpeechEngine::set_pitch(int value) {
    pitch_ = value;
}

// Inverse of _percentToRate up to its rounding: setting 58 stores 1, which reads back as 55.
int SapiSpeechEngine::rate() const {
    return tts_->Rate() * 5 + 50;
}

void SapiSpeechEngine::set_rate(int value) {
    tts_->SetRate(_percentToRate(value));
}

int SapiSpeechEngine::volume() const {
    return tts_->Volume();
}

void SapiSpeechEngine::set_volume(int value) {
    tts_->SetVolume(value);
}

SpeechUtterance SapiSpeechEngine::preprocess_utterance(const SpeechUtterance& utterance) {
    SpeechUtterance out(utterance.priority());
    SpeechStyle style;
    style.pitch = pitch_;
    {
        // The block ends the style scope before the pause is added, so the 5 ms of silence follow
        // the pitch markup instead of sitting inside it.
        auto scope = out.set_style(style);
        out.add(utterance);
    }
    out.add_pause(std::int64_t{5});
    return out;
}

void SapiSpeechEngine::speak_utterance(const SpeechUtterance& utterance) {
    tts_->Speak(sapi_speech_converter.convert(utterance),
                SpeechVoiceSpeakFlags::IsXML | SpeechVoiceSpeakFlags::Async);
}

// Resumes a paused voice first, so the output is not left paused for the next utterance; listeners
// then see busy before ready. Purging drops current and queued speech, and ready is set without
// waiting for EndStream.
void SapiSpeechEngine::stop() {
    if (state() == SynthState::paused) resume();
    tts_->Speak("", SpeechVoiceSpeakFlags::Async | SpeechVoiceSpeakFlags::PurgeBeforeSpeak);
    _set_state(SynthState::ready);
}

void SapiSpeechEngine::pause() {
    if (state() != SynthState::busy) return;
    _pause_switch(true);
    _set_state(SynthState::paused);
}

void SapiSpeechEngine::resume() {
    if (state() != SynthState::paused) return;
    _pause_switch(false);
    _set_state(SynthState::busy);
}

// Prefers the audio stream and changes it only when its status is the opposite one, so a stream in
// any other state is left alone. Without a stream the voice object does the pausing.
void SapiSpeechEngine::_pause_switch(bool switch_) {
    if (tts_audio_stream) {
        const auto current = tts_audio_stream->GetStatus();
        if (switch_ && current == SPAudioState::Running) {
            tts_audio_stream->SetState(SPAudioState::Paused, 0);
        } else if (!switch_ && current == SPAudioState::Paused) {
            tts_audio_stream->SetState(SPAudioState::Running, 0);
        }
    } else if (switch_) {
        tts_->Pause();
    } else {
        tts_->Resume();
    }
}

// The lock is released before listeners are told: state_mutex_ is not recursive, so a listener
// that called state() would otherwise deadlock.
void SapiSpeechEngine::_set_state(SynthState state) {
    {
        std::lock_guard lock(state_mutex_);
        state_ = state;
    }
    emit(EngineEvent::state_changed, state, this);
}

}  // namespace lexivore::speechdriver

/*
 * Creates voice objects by program id and implements the in-process voice that test builds get
 * when no factory is set. Speak turns a text into queued events, a start, one for each bookmark
 * and an end, and run_pending passes them to the connected sink one at a time. A pause of the
 * voice or of its audio holds the queue; Speak, Resume and the audio's switch to Running schedule
 * a new run when there is a GUI application. All fake voices share one world of tokens, spoken
 * texts and call counts.
 */
#include "lexivore/speechdriver/win32/sapi_voice.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>

#include "lexivore/test_hooks.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore::speechdriver::win32 {

namespace {

std::mutex& factory_mutex() {
    static std::mutex m;
    return m;
}

SapiVoiceFactory& factory() {
    static SapiVoiceFactory f;
    return f;
}

// Holds its own copy of the token, so later changes to the shared world do not reach it. An
// unreadable token still answers its id.
class FakeToken final : public ISpObjectToken {
  public:
    explicit FakeToken(FakeSapiWorld::Token t) : t_(std::move(t)) {}
    std::string Id() const override { return t_.id; }
    std::string GetDescription() const override {
        if (t_.unreadable) throw COMError("The token cannot be read");
        return t_.description;
    }
    std::string GetAttribute(const std::string& name) const override {
        if (t_.unreadable) throw COMError("The token cannot be read");
        if (name == "language") return t_.language;
        throw COMError("No attribute " + name);
    }

  private:
    FakeSapiWorld::Token t_;
};

// Bookmark names in document order.
void collect_marks(xmlNode* node, std::vector<std::string>& out) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, BAD_CAST "bookmark")) {
            xmlChar* mark = xmlGetProp(n, BAD_CAST "mark");
            out.emplace_back(mark ? reinterpret_cast<const char*>(mark) : "");
            xmlFree(mark);
        }
        // Descending before the next sibling keeps document order: a bookmark inside one paragraph
        // comes out before a bookmark that follows that paragraph.
        collect_marks(n->children, out);
    }
}

}  // namespace

void set_sapi_voice_factory(SapiVoiceFactory f) {
    std::lock_guard lock(factory_mutex());
    factory() = std::move(f);
}

std::shared_ptr<ISapiVoice> create_sapi_voice(const std::string& prog_id) {
    // The factory is copied under the lock and called after its release: the mutex is not
    // recursive, so a factory that calls set_sapi_voice_factory would otherwise deadlock.
    SapiVoiceFactory f;
    {
        std::lock_guard lock(factory_mutex());
        f = factory();
    }
    if (f) return f(prog_id);
    // The stand-in serves test builds only: elsewhere it never poses as a real engine.
    if constexpr (test_hooks::enabled) {
        if (prog_id == "SAPI.SPVoice") return std::make_shared<FakeSapiVoice>();
    }
    throw COMError("Class not registered: " + prog_id);
}

FakeSapiWorld& fake_sapi_world() {
    static FakeSapiWorld world;
    return world;
}

class FakeSapiVoice::Audio final : public ISpAudio {
  public:
    SPAudioState GetStatus() const override { return state.load(); }
    void SetState(SPAudioState s, int) override {
        // The state is stored before the callback, so a run that it starts already finds the audio
        // running.
        state = s;
        if (s == SPAudioState::Running && on_running) on_running();
    }
    std::atomic<SPAudioState> state{SPAudioState::Running};
    std::function<void()> on_running;
};

FakeSapiVoice::FakeSapiVoice() {
    // The switch is read once, here; changing it later affects only voices made afterwards.
    if (fake_sapi_world().audio_interface) audio_ = std::make_shared<Audio>();
}

std::vector<std::shared_ptr<ISpObjectToken>> FakeSapiVoice::GetVoices() {
    std::vector<std::shared_ptr<ISpObjectToken>> out;
    for (const auto& t : fake_sapi_world().tokens) out.push_back(std::make_shared<FakeToken>(t));
    return out;
}

std::shared_ptr<ISpObjectToken> FakeSapiVoice::Voice() const {
    std::lock_guard lock(mutex_);
    // Until a voice is set, the world's first token is used, wrapped anew at each call; with no
    // tokens the answer is null.
    if (voice_) return voice_;
    const auto& tokens = fake_sapi_world().tokens;
    if (tokens.empty()) return nullptr;
    return std::make_shared<FakeToken>(tokens.front());
}

void FakeSapiVoice::SetVoice(std::shared_ptr<ISpObjectToken> token) {
    std::lock_guard lock(mutex_);
    voice_ = std::move(token);
}

int FakeSapiVoice::Rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}

void FakeSapiVoice::SetRate(int rate) {
    std::lock_guard lock(mutex_);
    rate_ = std::clamp(rate, -10, 10);
}

int FakeSapiVoice::Volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

void FakeSapiVoice::SetVolume(int volume) {
    std::lock_guard lock(mutex_);
    volume_ = std::clamp(volume, 0, 100);
}

void FakeSapiVoice::SetEventInterests(int interests) {
    std::lock_guard lock(mutex_);
    interests_ = interests;
}

void FakeSapiVoice::Connect(std::weak_ptr<ISapiVoiceEvents> sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void FakeSapiVoice::Disconnect() {
    std::lock_guard lock(mutex_);
    sink_.reset();
}

std::shared_ptr<ISpAudio> FakeSapiVoice::AudioOutputStreamAudio() {
    if (!audio_) throw COMError("No such interface supported");
    // The voice owns the audio that stores this callback, so a strong pointer to the voice would
    // form a cycle. Until this method has been called, setting the audio to Running changes its
    // state but schedules no delivery.
    audio_->on_running = [weak = weak_from_this()] {
        if (!utils::has_gui_application()) return;
        utils::call_on_gui_thread([weak] {
            if (auto self = weak.lock()) self->run_pending();
        });
    };
    return audio_;
}

// If a new voice's first text is XML with one bookmark m1, the queue gets start, bookmark m1 and
// end, all with stream number 1. Without the IsXML flag only start and end are queued.
void FakeSapiVoice::Speak(const std::string& text, int flags) {
    std::lock_guard lock(mutex_);
    fake_sapi_world().spoken.push_back(text);
    // The purge precedes the check for empty text, so an empty text with this flag clears the
    // queue. Purged streams get no end event.
    if (flags & SpeechVoiceSpeakFlags::PurgeBeforeSpeak) events_.clear();
    if (text.empty()) return;
    std::vector<std::string> marks;
    if (flags & SpeechVoiceSpeakFlags::IsXML) {
        xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (doc == nullptr) return;
        collect_marks(xmlDocGetRootElement(doc), marks);
        xmlFreeDoc(doc);
    }
    const long stream = ++stream_;
    events_.push_back({Event::start, stream, {}});
    for (auto& m : marks) events_.push_back({Event::bookmark, stream, std::move(m)});
    events_.push_back({Event::end, stream, {}});
    if (utils::has_gui_application()) {
        utils::call_on_gui_thread([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->run_pending();
        });
    }
}

void FakeSapiVoice::Pause() {
    std::lock_guard lock(mutex_);
    ++fake_sapi_world().pause_calls;
    voice_paused_ = true;
}

void FakeSapiVoice::Resume() {
    {
        std::lock_guard lock(mutex_);
        ++fake_sapi_world().resume_calls;
        // Only the voice's own pause is lifted: if the audio is Paused too, delivery waits until
        // SetState makes it Running.
        voice_paused_ = false;
    }
    if (utils::has_gui_application()) {
        utils::call_on_gui_thread([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->run_pending();
        });
    }
}

bool FakeSapiVoice::paused() const {
    return voice_paused_ || (audio_ && audio_->GetStatus() == SPAudioState::Paused);
}

// Pause and limit are checked again before each event, so a handler that pauses the voice holds
// back the next one. With three events queued and max 1, one is delivered and two remain.
std::size_t FakeSapiVoice::run_pending(std::size_t max) {
    std::size_t delivered = 0;
    for (;;) {
        Event e;
        std::shared_ptr<ISapiVoiceEvents> sink;
        int interests = 0;
        {
            std::lock_guard lock(mutex_);
            if (events_.empty() || paused() || delivered >= max) return delivered;
            e = std::move(events_.front());
            events_.pop_front();
            sink = sink_.lock();
            interests = interests_;
        }
        // The event counts as delivered, and has left the queue, even when no sink is connected or
        // its interest bit is off.
        ++delivered;
        if (!sink) continue;
        // Handlers run without the lock: they may speak or stop.
        switch (e.kind) {
            case Event::start:
                if (interests & SpeechVoiceEvents::StartInputStream) sink->StartStream(e.stream, 0);
                break;
            case Event::bookmark:
                if (interests & SpeechVoiceEvents::Bookmark) sink->Bookmark(e.stream, 0, e.name, 0);
                break;
            case Event::end:
                if (interests & SpeechVoiceEvents::EndInputStream) sink->EndStream(e.stream, 0);
                break;
        }
    }
}

std::size_t FakeSapiVoice::pending() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

SPAudioState FakeSapiVoice::audio_state() const {
    return audio_ ? audio_->GetStatus() : SPAudioState::Closed;
}

}  // namespace lexivore::speechdriver::win32

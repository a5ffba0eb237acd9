/*
 * Speaks SSML over a speech-dispatcher connection, one utterance at a time. speak queues the
 * marked text and sends it if nothing is in flight; current_msg_ holds the id of the message being
 * spoken, 0 when idle, and notices are matched against it. Library callbacks find their bridge by
 * client id and queue a notice, which the bridge's thread takes in run and turns in handle into a
 * state change, a bookmark or the next send. States and bookmarks reach the sink after mutex_ is
 * released, so the sink may call back into the bridge.
 */
#include "lexivore/speechdriver/win32/speechd_voxbridge.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <poll.h>
#include <speech-dispatcher/libspeechd.h>

#include <chrono>
#include <cmath>
#include <map>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/test_hooks.h"

namespace lexivore::speechdriver::win32 {

namespace {

constexpr int LOG_INFO = 20, LOG_WARNING = 30;

// Bridges by the client id the server gave their connection: callbacks carry nothing else.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::size_t, SpeechDispatcherVoxbridge*>& registry() {
    static std::map<std::size_t, SpeechDispatcherVoxbridge*> r;
    return r;
}

void forward(std::size_t msg_id, std::size_t client_id, int type, std::string mark) {
    // The lock is held through notice, so the destructor, which erases the entry under the same
    // lock, cannot destroy a bridge while a notice is being queued on it.
    std::lock_guard lock(registry_mutex());
    const auto it = registry().find(client_id);
    if (it != registry().end()) it->second->notice({type, msg_id, std::move(mark)});
}

void on_event(std::size_t msg_id, std::size_t client_id, SPDNotificationType type) {
    forward(msg_id, client_id, type, {});
}

void on_mark(std::size_t msg_id, std::size_t client_id, SPDNotificationType type,
             char* index_mark) {
    forward(msg_id, client_id, type, index_mark ? index_mark : "");
}

SPDConnection* spd(void* c) {
    return static_cast<SPDConnection*>(c);
}

SPDConnection* open_connection() {
    char* error = nullptr;
    // Test builds never start a server of their own: their tests bring a private one.
    const bool autospawn = !test_hooks::enabled;
    SPDConnection* c = spd_open2("lexivore", "speech", nullptr, SPD_MODE_THREADED, nullptr,
                                 autospawn, &error);
    std::string message = error ? error : "";
    free(error);
    if (c == nullptr) throw ConnectionError("Cannot connect to speech-dispatcher: " + message);
    return c;
}

std::vector<VoxbridgeVoice> list_voices(SPDConnection* c) {
    std::vector<VoxbridgeVoice> out;
    SPDVoice** voices = spd_list_synthesis_voices(c);
    if (voices == nullptr) return out;
    for (SPDVoice** v = voices; *v != nullptr; ++v) {
        // Variants are listed as voices of their own; the plain voice stands for them.
        const std::string variant = (*v)->variant ? (*v)->variant : "none";
        // A voice without a name is skipped, because the name is also the id by which
        // set_voice_str chooses it.
        if (variant != "none" || (*v)->name == nullptr) continue;
        out.push_back({(*v)->name, (*v)->name, (*v)->language ? (*v)->language : "en"});
    }
    free_spd_voices(voices);
    return out;
}

// Searches the tree for s elements and puts a mark after each. The counter is shared by reference
// through the recursion, so names stay unique: sentences in two different paragraphs get
// lexivore-sentence-0 and lexivore-sentence-1.
void add_marks(xmlNode* node, int& counter) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, BAD_CAST "s")) {
            const std::string name =
                std::string(SPEECHD_INTERNAL_MARK) + std::to_string(counter++);
            xmlNode* mark = xmlNewNode(n->ns, BAD_CAST "mark");
            xmlNewProp(mark, BAD_CAST "name", BAD_CAST name.c_str());
            xmlAddNextSibling(n, mark);
            // Stepping onto the new mark lets the loop go on with the sentence's former next
            // sibling.
            n = mark;
            continue;
        }
        add_marks(n->children, counter);
    }
}

}  // namespace

SpeechDispatcherVoxbridge::SpeechDispatcherVoxbridge(std::weak_ptr<IVoxbridgeSink> sink)
    : sink_(std::move(sink)) {
    connection_ = open_connection();
    const int id = spd_get_client_id(spd(connection_));
    client_id_ = id > 0 ? static_cast<std::size_t>(id) : 0;
    {
        std::lock_guard lock(registry_mutex());
        // Registering before the callbacks are set and notifications turned on lets the first
        // event find its bridge.
        registry()[client_id_] = this;
    }
    spd(connection_)->callback_begin = on_event;
    spd(connection_)->callback_end = on_event;
    spd(connection_)->callback_cancel = on_event;
    spd(connection_)->callback_pause = on_event;
    spd(connection_)->callback_resume = on_event;
    spd(connection_)->callback_im = on_mark;
    spd_set_data_mode(spd(connection_), SPD_DATA_SSML);
    spd_set_notification_on(spd(connection_), SPD_ALL);
    spd_set_voice_rate(spd(connection_), to_server_scale(rate_, 20));
    thread_ = std::thread([this] { run(); });
}

// The order matters: leaving the registry stops new notices, the cancel silences a message in
// flight, and the join ends the thread that polls the connection before it is closed. Notices
// still queued are dropped, because run checks ending_ first.
SpeechDispatcherVoxbridge::~SpeechDispatcherVoxbridge() {
    {
        std::lock_guard lock(registry_mutex());
        registry().erase(client_id_);
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        if (current_msg_ != 0 && !dead_) spd_cancel(spd(connection_));
        current_msg_ = 0;
    }
    {
        std::lock_guard lock(notices_mutex_);
        ending_ = true;
    }
    notices_cv_.notify_all();
    thread_.join();
    spd_close(spd(connection_));
}

bool SpeechDispatcherVoxbridge::available() {
    try {
        SPDConnection* c = open_connection();
        const bool any = !list_voices(c).empty();
        spd_close(c);
        return any;
    } catch (const std::exception&) {
        return false;
    }
}

std::shared_ptr<const VoxbridgeProvider> SpeechDispatcherVoxbridge::provider() {
    auto p = std::make_shared<VoxbridgeProvider>();
    // Here the voices are the screen reader's, so the engine says whose they are.
    p->display_name = wxTRANSLATE("Speech Dispatcher");
    p->available = [] { return available(); };
    p->create = [](std::weak_ptr<IVoxbridgeSink> sink) {
        return std::unique_ptr<IVoxbridge>(new SpeechDispatcherVoxbridge(std::move(sink)));
    };
    return p;
}

std::string SpeechDispatcherVoxbridge::with_sentence_marks(const std::string& ssml) {
    xmlDoc* doc = xmlReadMemory(ssml.data(), static_cast<int>(ssml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return ssml;
    int counter = 0;
    xmlNode* root = xmlDocGetRootElement(doc);
    add_marks(root, counter);
    std::string out;
    if (xmlBuffer* buffer = xmlBufferCreate()) {
        // Only the root element is dumped, so an XML declaration in the input does not reach the
        // result.
        if (xmlNodeDump(buffer, doc, root, 0, 0) >= 0) {
            out.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                       static_cast<std::size_t>(xmlBufferLength(buffer)));
        }
        xmlBufferFree(buffer);
    }
    xmlFreeDoc(doc);
    // A failed dump leaves out empty; the text is then used without marks.
    return out.empty() ? ssml : out;
}

// Each side of the centre is stretched separately to 100 steps. With centre 20, a percent of 10
// gives -50, 20 gives 0 and 60 gives 40 * 100 / 80 = 50. Values outside 0..100 are clamped first.
// The centre must be above 0, as it is a divisor.
int SpeechDispatcherVoxbridge::to_server_scale(double percent, double centre) {
    percent = std::clamp(percent, 0.0, 100.0);
    const double v = percent <= centre ? (percent - centre) * 100.0 / centre
                                       : (percent - centre) * 100.0 / (100.0 - centre);
    return static_cast<int>(std::lround(v));
}

std::vector<VoxbridgeVoice> SpeechDispatcherVoxbridge::get_voices() {
    return list_voices(spd(connection_));
}

VoxbridgeState SpeechDispatcherVoxbridge::get_state() {
    std::lock_guard lock(mutex_);
    return state_;
}

VoxbridgeVoice SpeechDispatcherVoxbridge::get_voice() {
    std::string id;
    {
        std::lock_guard lock(mutex_);
        // The id is copied so that the lock is free while the server is asked for its voices, and
        // the bridge's thread is not held up.
        id = voice_;
    }
    const auto voices = get_voices();
    for (const auto& v : voices) {
        if (v.id == id) return v;
    }
    // Until one is chosen the server speaks with its default: the first voice stands for it.
    return voices.empty() ? VoxbridgeVoice{} : voices.front();
}

void SpeechDispatcherVoxbridge::set_voice_str(const std::string& voice_id) {
    // voice_ changes only after the server has accepted the voice, so a refusal keeps the earlier
    // choice.
    if (spd_set_synthesis_voice(spd(connection_), voice_id.c_str()) != 0) {
        throw ValueError("The voice " + voice_id + " cannot be chosen");
    }
    std::lock_guard lock(mutex_);
    voice_ = voice_id;
}

double SpeechDispatcherVoxbridge::get_pitch() {
    std::lock_guard lock(mutex_);
    return pitch_;
}

void SpeechDispatcherVoxbridge::set_pitch(double pitch) {
    spd_set_voice_pitch(spd(connection_), to_server_scale(pitch, 50));
    std::lock_guard lock(mutex_);
    pitch_ = pitch;
}

double SpeechDispatcherVoxbridge::get_rate() {
    std::lock_guard lock(mutex_);
    return rate_;
}

void SpeechDispatcherVoxbridge::set_rate(double rate) {
    spd_set_voice_rate(spd(connection_), to_server_scale(rate, 20));
    std::lock_guard lock(mutex_);
    rate_ = rate;
}

double SpeechDispatcherVoxbridge::get_volume() {
    std::lock_guard lock(mutex_);
    return volume_;
}

void SpeechDispatcherVoxbridge::set_volume(double volume) {
    // The negated form also refuses NaN, for which both comparisons are false.
    if (!(volume >= 0 && volume <= 100)) throw ValueError("Volume out of range");
    // The volume maps on one straight line: 0 gives -100, 75 gives 50 and 100 gives 100.
    spd_set_volume(spd(connection_), static_cast<int>(std::lround(volume * 2 - 100)));
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

void SpeechDispatcherVoxbridge::speak(const VoxbridgeUtterance& utterance) {
    bool failed = false;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(with_sentence_marks(utterance.ssml()));
        // While a message is in flight the text stays queued until handle sees that message's end.
        // A failure is reported only after the block, because report locks mutex_ itself.
        if (current_msg_ == 0) failed = !send_next_locked();
    }
    if (failed) report(VoxbridgeState::Ready);
}

// A refused utterance is logged and dropped and the next one tried, so one bad text does not block
// the queue. On success state_ is left for the begin notice to change.
bool SpeechDispatcherVoxbridge::send_next_locked() {
    while (!waiting_.empty()) {
        const std::string text = std::move(waiting_.front());
        waiting_.pop_front();
        const int id = dead_ ? -1 : spd_say(spd(connection_), SPD_MESSAGE, text.c_str());
        if (id > 0) {
            // mutex_ is held from spd_say to here, so a begin notice that arrives at once waits in
            // handle until its id is known; otherwise it would be dropped.
            current_msg_ = static_cast<std::size_t>(id);
            return true;
        }
        log("speech-dispatcher refused an utterance", LOG_WARNING);
    }
    current_msg_ = 0;
    state_ = VoxbridgeState::Ready;
    return false;
}

void SpeechDispatcherVoxbridge::stop() {
    {
        std::lock_guard lock(mutex_);
        waiting_.clear();
        // Its cancel notice is then for no message of ours and is dropped.
        if (current_msg_ != 0 && !dead_) spd_cancel(spd(connection_));
        current_msg_ = 0;
    }
    report(VoxbridgeState::Ready);
}

// The server's pause and resume notices do not tell one from the other reliably, so the
// bridge reports the state itself once the server has taken the command.
void SpeechDispatcherVoxbridge::pause() {
    bool paused = false;
    {
        std::lock_guard lock(mutex_);
        paused = current_msg_ != 0 && !dead_ && spd_pause(spd(connection_)) == 0;
    }
    if (paused) report(VoxbridgeState::Paused);
}

void SpeechDispatcherVoxbridge::resume() {
    bool resumed = false;
    {
        std::lock_guard lock(mutex_);
        // Pausing left current_msg_ as it was, so after a resume the message's end notice still
        // matches and the queue moves on.
        resumed = state_ == VoxbridgeState::Paused && !dead_ && spd_resume(spd(connection_)) == 0;
    }
    if (resumed) report(VoxbridgeState::Busy);
}

// Takes notices_mutex_ alone. Waiting for mutex_ here could deadlock: another thread may hold it
// during a library call whose reply is read by this very thread.
void SpeechDispatcherVoxbridge::notice(Notice n) {
    {
        std::lock_guard lock(notices_mutex_);
        notices_.push_back(std::move(n));
    }
    notices_cv_.notify_all();
}

void SpeechDispatcherVoxbridge::run() {
    using namespace std::chrono_literals;
    for (;;) {
        std::optional<Notice> n;
        {
            std::unique_lock lock(notices_mutex_);
            // The time limit serves the socket check below: a server that is gone sends no notice,
            // and an unlimited wait would not wake up for it.
            notices_cv_.wait_for(lock, 250ms, [&] { return ending_ || !notices_.empty(); });
            if (ending_) return;
            if (!notices_.empty()) {
                n = std::move(notices_.front());
                notices_.pop_front();
            }
        }
        if (n) {
            handle(*n);
            // Queued notices go before the socket check, so an end received before the server went
            // away is still handled as an end.
            continue;
        }
        // A server that went away sends nothing more: look at the socket while speaking.
        bool lost = false;
        {
            std::lock_guard lock(mutex_);
            if (current_msg_ != 0 && !dead_) {
                pollfd p{spd(connection_)->socket, POLLRDHUP, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
                    // dead_ is not cleared again: later utterances are refused in send_next_locked
                    // without touching the connection, and speak then reports Ready.
                    dead_ = true;
                    lost = true;
                    waiting_.clear();
                    current_msg_ = 0;
                }
            }
        }
        if (lost) {
            log("speech-dispatcher went away while speaking", LOG_WARNING);
            report(VoxbridgeState::Ready);
        }
    }
}

void SpeechDispatcherVoxbridge::handle(const Notice& n) {
    std::optional<VoxbridgeState> state;
    std::optional<std::string> mark;
    {
        std::lock_guard lock(mutex_);
        // Notices for a message already stopped or finished are ignored. The second test covers an
        // idle bridge, where a notice with id 0 would otherwise match.
        if (n.msg_id != current_msg_ || current_msg_ == 0) return;
        switch (n.type) {
            case SPD_EVENT_BEGIN:
                // When message 7 ends and 8 is sent in its place, state_ stays Busy and the begin
                // of 8 reports nothing, so the sink hears Busy once for both.
                if (state_ != VoxbridgeState::Busy) state = VoxbridgeState::Busy;
                break;
            case SPD_EVENT_INDEX_MARK:
                if (!n.mark.starts_with(SPEECHD_INTERNAL_MARK)) mark = n.mark;
                break;
            case SPD_EVENT_END:
                if (!send_next_locked()) state = VoxbridgeState::Ready;
                break;
            case SPD_EVENT_CANCEL:
                // Not asked for: another client's speech cut ours (a screen reader).
                waiting_.clear();
                current_msg_ = 0;
                state = VoxbridgeState::Ready;
                break;
            default:
                break;
        }
    }
    if (n.type == SPD_EVENT_CANCEL) log("Another client interrupted the speech", LOG_INFO);
    if (mark) {
        if (auto sink = sink_.lock()) sink->on_bookmark_reached(*mark);
    }
    if (state) report(*state);
}

void SpeechDispatcherVoxbridge::report(VoxbridgeState state) {
    {
        // state_ is stored before the sink is told, so a handler that calls get_state does not
        // read the old state.
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    if (auto sink = sink_.lock()) sink->on_state_changed(state);
}

void SpeechDispatcherVoxbridge::log(const std::string& message, int level) {
    if (auto sink = sink_.lock()) sink->log(message, level);
}

}  // namespace lexivore::speechdriver::win32

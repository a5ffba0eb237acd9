/*
 * Replays synthesizer sessions without sound: speak queues an utterance's SSML, and a worker
 * thread takes the utterances in turn, telling the sink of state changes and of the mark elements
 * it finds. One mutex guards the queue, the settings and the flags, and it is let go before the
 * sink is called. A generation counter ties a stop to the utterance in progress: the worker
 * remembers the count it started with and gives up when it differs. The sink is held weakly, so
 * reports vanish once it is gone.
 */
#include "lexivore/speechdriver/win32/fake_voxbridge.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::speechdriver::win32 {

namespace {

// Walks siblings in the loop and descends by recursion, which gives document order at any depth. A
// mark without a name attribute still counts, as an empty string.
void collect_marks(xmlNode* node, std::vector<std::string>& out) {
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, BAD_CAST "mark")) {
            xmlChar* name = xmlGetProp(n, BAD_CAST "name");
            out.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
            xmlFree(name);
        }
        collect_marks(n->children, out);
    }
}

std::vector<std::string> marks_of(const std::string& ssml) {
    std::vector<std::string> marks;
    xmlDoc* doc = xmlReadMemory(ssml.data(), static_cast<int>(ssml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // SSML that does not parse yields no marks, so its utterance goes straight from Busy to Ready.
    if (doc == nullptr) return marks;
    collect_marks(xmlDocGetRootElement(doc), marks);
    xmlFreeDoc(doc);
    return marks;
}

}  // namespace

FakeVoxbridge::FakeVoxbridge(std::weak_ptr<IVoxbridgeSink> sink, FakeVoxbridgeScript script)
    : sink_(std::move(sink)), script_(std::move(script)) {
    if (!script_.voices.empty()) voice_ = script_.voices.front().id;
    // Started last, because run uses the members at once.
    thread_ = std::thread([this] { run(); });
}

FakeVoxbridge::~FakeVoxbridge() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Makes an utterance in progress count as cut, so the worker skips its closing Ready; the
        // join needs a thread other than the worker.
        ++generation_;
    }
    cv_.notify_all();
    thread_.join();
}

std::vector<VoxbridgeVoice> FakeVoxbridge::get_voices() {
    return script_.voices;
}

VoxbridgeState FakeVoxbridge::get_state() {
    std::lock_guard lock(mutex_);
    return state_;
}

VoxbridgeVoice FakeVoxbridge::get_voice() {
    std::lock_guard lock(mutex_);
    for (const auto& v : script_.voices) {
        if (v.id == voice_) return v;
    }
    // set_voice_str takes any id unchecked; one that matches no scripted voice ends here as an
    // empty voice.
    return {};
}

void FakeVoxbridge::set_voice_str(const std::string& voice_id) {
    std::lock_guard lock(mutex_);
    voice_ = voice_id;
}

double FakeVoxbridge::get_pitch() {
    std::lock_guard lock(mutex_);
    return pitch_;
}

void FakeVoxbridge::set_pitch(double pitch) {
    std::lock_guard lock(mutex_);
    pitch_ = pitch;
}

double FakeVoxbridge::get_rate() {
    if (script_.rate_throws) throw RuntimeError("The synthesizer cannot report its rate");
    std::lock_guard lock(mutex_);
    return rate_;
}

void FakeVoxbridge::set_rate(double rate) {
    std::lock_guard lock(mutex_);
    rate_ = rate;
}

bool FakeVoxbridge::is_prosody_supported() {
    return script_.prosody_supported;
}

double FakeVoxbridge::get_volume() {
    std::lock_guard lock(mutex_);
    return volume_;
}

void FakeVoxbridge::set_volume(double volume) {
    if (script_.refuse_volume || volume < 0 || volume > 100) {
        throw RuntimeError("The parameter is incorrect");
    }
    std::lock_guard lock(mutex_);
    volume_ = volume;
}

void FakeVoxbridge::speak(const VoxbridgeUtterance& utterance) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(utterance.ssml());
        // Unlike queue_, this record survives both playback and stop.
        spoken_.push_back(utterance.ssml());
    }
    cv_.notify_all();
}

void FakeVoxbridge::stop() {
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        // Clearing the queue cannot reach the utterance already taken from it; the new count does.
        // Dropping the pause as well lets the worker wake to notice, and lets the next speak play.
        ++generation_;
        paused_ = false;
    }
    cv_.notify_all();
    report(VoxbridgeState::Ready);
}

void FakeVoxbridge::pause() {
    {
        std::lock_guard lock(mutex_);
        // No wake-up is needed: the worker looks at the flag before its next mark or utterance.
        paused_ = true;
    }
    report(VoxbridgeState::Paused);
}

void FakeVoxbridge::resume() {
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
    }
    cv_.notify_all();
    report(VoxbridgeState::Busy);
}

void FakeVoxbridge::repeat_state(VoxbridgeState state) {
    report(state);
}

void FakeVoxbridge::release() {
    {
        std::lock_guard lock(mutex_);
        script_.hold = false;
    }
    cv_.notify_all();
}

std::vector<std::string> FakeVoxbridge::spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}

void FakeVoxbridge::report(VoxbridgeState state) {
    {
        std::lock_guard lock(mutex_);
        // Stored before the sink hears of it, so get_state in the callback can already see it. The
        // mutex is not recursive, hence the callback runs after this block.
        state_ = state;
    }
    if (auto sink = sink_.lock()) sink->on_state_changed(state);
}

void FakeVoxbridge::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return ending_ || (!queue_.empty() && !paused_ && !script_.hold); });
        if (ending_) return;
        const std::string ssml = std::move(queue_.front());
        queue_.pop_front();
        const auto generation = generation_;
        lock.unlock();
        report(VoxbridgeState::Busy);
        for (const auto& mark : marks_of(ssml)) {
            lock.lock();
            // A pause in mid-utterance waits here. If the utterance began at generation 0 and stop
            // makes it 1, the wait ends and the remaining marks are dropped.
            cv_.wait(lock, [&] { return ending_ || !paused_ || generation_ != generation; });
            const bool cut = ending_ || generation_ != generation;
            lock.unlock();
            if (cut) break;
            if (auto sink = sink_.lock()) sink->on_bookmark_reached(mark);
        }
        lock.lock();
        // Compared again because a stop may come during the last mark, or in an utterance that has
        // none.
        const bool cut = generation_ != generation;
        lock.unlock();
        if (!cut) report(VoxbridgeState::Ready);
        lock.lock();
    }
}

std::shared_ptr<const VoxbridgeProvider> fake_voxbridge_provider(
    FakeVoxbridgeScript script, std::function<void(FakeVoxbridge*)> created) {
    auto provider = std::make_shared<VoxbridgeProvider>();
    provider->display_name = wxTRANSLATE("One-core Synthesizer");
    provider->available = [] { return true; };
    provider->create = [script, created](std::weak_ptr<IVoxbridgeSink> sink) {
        auto bridge = std::make_unique<FakeVoxbridge>(std::move(sink), script);
        // The pointer is only lent: the bridge belongs to whoever called create, and dies with it.
        if (created) created(bridge.get());
        return std::unique_ptr<IVoxbridge>(std::move(bridge));
    };
    return provider;
}

}  // namespace lexivore::speechdriver::win32

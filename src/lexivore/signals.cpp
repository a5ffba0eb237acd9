/*
 * Keeps the receiver list of each signal and coordinates running calls with disconnects across
 * threads. A send copies the matching slots out of the list, then takes a CallGuard on each, which
 * refuses a closed slot and counts the call while it runs. A disconnect first takes the slot out
 * of the list, then closes it and waits for calls on other threads. The list has one mutex and
 * each slot its own, and receivers run with neither held.
 */
#include "lexivore/signals.h"

#include <algorithm>

#include "lexivore/logger.h"

namespace lexivore::signals {

namespace detail {

namespace {
// The slots whose receivers the calling thread is running, innermost last.
thread_local std::vector<const Slot*> t_running;

// Searches the whole stack, not just its top: when receiver A sends a signal whose receiver B
// disconnects A, the thread holds [A, B] and closing A must not wait.
bool running_here(const Slot* slot) {
    return std::find(t_running.begin(), t_running.end(), slot) != t_running.end();
}
}  // namespace

void Slot::close() {
    std::unique_lock lock(mutex_);
    alive_ = false;
    // A receiver that disconnects itself cannot wait for its own call to end.
    if (running_here(this)) return;
    idle_.wait(lock, [this] { return in_flight_ == 0; });
}

CallGuard::CallGuard(Slot& slot) : slot_(slot) {
    // Checking alive_ and counting the call share one lock with close(), so a call is either
    // counted before the close or refused after it.
    std::lock_guard lock(slot_.mutex_);
    entered_ = slot_.alive_;
    if (entered_) {
        ++slot_.in_flight_;
        t_running.push_back(&slot_);
    }
}

CallGuard::~CallGuard() {
    if (!entered_) return;
    // Removes the innermost entry of this slot. For [A, B, A] the reverse search stops at index 2,
    // base() points to 3, and minus 1 is 2 again.
    t_running.erase(std::find(t_running.rbegin(), t_running.rend(), &slot_).base() - 1);
    std::lock_guard lock(slot_.mutex_);
    if (--slot_.in_flight_ == 0) slot_.idle_.notify_all();
}

void log_receiver_error(std::string_view id, std::exception_ptr error) {
    auto logger = get_logger("signals");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_exception(*logger, fmt::format("A receiver of {} failed", id), e);
    } catch (...) {
        logger->error("A receiver of {} failed with an unknown error", id);
    }
}

}  // namespace detail

struct SignalBase::Core {
    std::mutex mutex;
    std::vector<std::shared_ptr<detail::Slot>> slots;
    std::atomic<ConnectionId> next_id{1};
};

SignalBase::Core& SignalBase::core() const {
    Core* core = core_.load(std::memory_order_acquire);
    if (core != nullptr) return *core;
    auto* made = new Core;
    // When two threads get here together, the loser's exchange fails and writes the winner's
    // pointer into `core`, so the loser deletes its own copy.
    if (core_.compare_exchange_strong(core, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *core;
}

ConnectionId SignalBase::next_id() const { return core().next_id.fetch_add(1); }

ConnectionId SignalBase::add(std::shared_ptr<detail::Slot> slot) const {
    auto& c = core();
    // Read before the move below, which leaves `slot` null.
    const ConnectionId id = slot->id();
    std::lock_guard lock(c.mutex);
    c.slots.push_back(std::move(slot));
    return id;
}

void SignalBase::disconnect(ConnectionId id) const {
    std::shared_ptr<detail::Slot> removed;
    {
        auto& c = core();
        std::lock_guard lock(c.mutex);
        auto it = std::find_if(c.slots.begin(), c.slots.end(),
                               [id](const auto& s) { return s->id() == id; });
        if (it == c.slots.end()) return;
        removed = std::move(*it);
        c.slots.erase(it);
    }
    // Closed after the list's mutex is released: a receiver still running elsewhere may need that
    // mutex to connect or send, and waiting with it held would deadlock.
    removed->close();
}

std::size_t SignalBase::receiver_count() const {
    auto& c = core();
    std::lock_guard lock(c.mutex);
    return c.slots.size();
}

std::vector<std::shared_ptr<detail::Slot>> SignalBase::receivers_for(Sender sender) const {
    auto& c = core();
    std::vector<std::shared_ptr<detail::Slot>> out;
    std::lock_guard lock(c.mutex);
    for (const auto& s : c.slots) {
        if (s->accepts(sender)) out.push_back(s);
    }
    return out;
}

// Kept by hand: find_signal knows just the signals entered here.
const std::vector<const SignalBase*>& all_signals() {
    static const std::vector<const SignalBase*> list = {
        &app_booting,          &app_starting,
        &app_started,          &app_window_shown,
        &app_shuttingdown,     &reader_book_loaded,
        &reader_book_unloaded, &reader_page_changed,
        &reader_section_changed, &config_updated,
        &reading_position_change, &local_server_booting,
        &speech_engine_state_changed, &should_auto_navigate_to_next_page,
        &restart_speech,       &ocr_started,
        &ocr_ended,            &sources_updated,
    };
    return list;
}

const SignalBase* find_signal(std::string_view id) {
    for (const auto* s : all_signals()) {
        if (s->id() == id) return s;
    }
    return nullptr;
}

}  // namespace lexivore::signals

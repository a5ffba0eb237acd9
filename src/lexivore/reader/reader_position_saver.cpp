/*
 * Hands each waiting value to a single writer at a time, whether a pool task (drain) or the
 * calling thread (flush) does the work. Both take the value and raise the writing flag under one
 * lock, call the writer with the lock released, then report through done_writing, which wakes
 * whoever waits. Pool tasks hold the state by shared pointer, so a queued task can outlive the
 * saver.
 */
#include "lexivore/reader/reader_position_saver.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/database/documents.h"
#include "lexivore/logger.h"

namespace lexivore {

// The writer is set before any task can see the state and is called without the lock; the fields
// below the mutex are read and changed only under it.
struct PositionSaver::State {
    Writer writer;
    FailureHandler on_failure;  // under mutex
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::optional<PositionValue> pending;
    std::optional<PositionValue> saved;
    bool writing = false;    // one write at a time, from the pool or from flush
    bool scheduled = false;  // a drain task is queued or running

    // Takes the waiting value for a write; the caller holds the lock and writing is false.
    std::optional<PositionValue> take() {
        auto value = std::exchange(pending, std::nullopt);
        // Nothing taken leaves the flag down, so a caller that gets no value must not call
        // done_writing.
        if (value) writing = true;
        return value;
    }
    void done_writing(const std::optional<PositionValue>& written) {
        std::lock_guard lock(mutex);
        writing = false;
        if (written) saved = written;
        // The destructor, flush and a drain task may all be waiting here at once, so waking one
        // would not do.
        idle.notify_all();
    }
};

PositionSaver::PositionSaver(Writer writer) : state_(std::make_shared<State>()) {
    state_->writer = writer ? std::move(writer) : Writer([](const PositionValue& value) {
        if (!database::save_position(value.record_id, value.page, value.position)) {
            get_logger("reader")->warn("The position record {} no longer exists", value.record_id);
        }
    });
}

PositionSaver::~PositionSaver() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return !state_->writing; });
}

void PositionSaver::drain(const std::shared_ptr<State>& state) {
    while (true) {
        std::optional<PositionValue> value;
        {
            std::unique_lock lock(state->mutex);
            state->idle.wait(lock, [&] { return !state->writing; });
            value = state->take();
            if (!value) {
                // Cleared under the same lock that found nothing waiting: a save either comes
                // earlier and is picked up by this loop, or comes later and queues a new task.
                state->scheduled = false;
                return;
            }
        }
        try {
            state->writer(*value);
            state->done_writing(value);
        } catch (const std::exception& e) {
            log_exception(*get_logger("reader"), "Failed to save current position", e);
            // Copied so that the handler runs without the lock. It must not call flush or
            // save_now, which would wait for this write to end.
            FailureHandler handler;
            {
                std::lock_guard lock(state->mutex);
                handler = state->on_failure;
            }
            if (handler) {
                try {
                    handler(e);
                } catch (const std::exception& error) {
                    log_exception(*get_logger("reader"), "Failed to report a failed position save", error);
                }
            }
            state->done_writing(std::nullopt);
        } catch (...) {
            get_logger("reader")->error("Failed to save current position");
            state->done_writing(std::nullopt);
        }
    }
}

void PositionSaver::save(const PositionValue& value) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending = value;
        // The queued or running task will find the value. With positions 10, 20 and 30 saved
        // during one write, only 30 is written next.
        if (state_->scheduled) return;
        state_->scheduled = true;
    }
    // The only use of the pool: a cancelled task (the pool shut down) leaves its value to flush.
    auto future = threaded_worker().submit([state = state_] { drain(state); });
    // Attached after the lock is released, since the callback takes the same mutex.
    future.add_done_callback([state = state_](const Future<void>& done) {
        if (!done.cancelled()) return;
        std::lock_guard lock(state->mutex);
        state->scheduled = false;
    });
}

void PositionSaver::flush() {
    std::optional<PositionValue> value;
    {
        std::unique_lock lock(state_->mutex);
        state_->idle.wait(lock, [&] { return !state_->writing; });
        value = state_->take();
    }
    if (!value) return;
    try {
        state_->writer(*value);
    } catch (...) {
        // Lowered before the error leaves, or later writers and the destructor would wait forever.
        // The failed value is not put back.
        state_->done_writing(std::nullopt);
        throw;
    }
    state_->done_writing(value);
}

void PositionSaver::save_now(const PositionValue& value) {
    {
        std::lock_guard lock(state_->mutex);
        state_->pending = value;
    }
    // If a drain task takes the value first, flush waits for that write and finds nothing left.
    flush();
}

std::optional<PositionValue> PositionSaver::last_saved() const {
    std::lock_guard lock(state_->mutex);
    return state_->saved;
}

void PositionSaver::set_failure_handler(FailureHandler handler) {
    std::lock_guard lock(state_->mutex);
    state_->on_failure = std::move(handler);
}

}  // namespace lexivore

/*
 * Computes a document's content hash on a shared worker thread that reads it from a child process,
 * then passes the result to the GUI thread. The hasher, the worker's task and the queued GUI call
 * share ownership of a run, so it outlives whichever lets go first. The run's mutex guards the
 * handover: cancelling empties the callback, ending records the result, and delivery takes the
 * callback out once. A run let go by finish() moves to a separate list, where a later start() does
 * not reach it.
 */
#include "lexivore/reader/reader_content_hasher.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "lexivore/concurrency/concurrency.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/logger.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = get_logger("reader");
    return logger;
}

// One hash run; its result reaches `done` on the GUI thread (or in finish_now()) at most once,
// and never after cancel().
struct HashRun {
    std::atomic<bool> cancelled = false;
    std::mutex mutex;
    std::condition_variable ended_changed;
    std::shared_ptr<QueueProcess<std::string>> process;
    ContentHasher::Done done;         // under mutex; empty once handed over
    bool ended = false;               // under mutex
    std::optional<std::string> hash;  // under mutex, once ended

    void cancel() {
        cancelled = true;
        std::lock_guard lock(mutex);
        done = nullptr;
        if (process) {
            try {
                process->cancel();
            } catch (const std::exception& e) {
                log_exception(*log(), "Failed to cancel the content hash", e);
            }
        }
    }

    void end(std::optional<std::string> result) {
        {
            std::lock_guard lock(mutex);
            process.reset();
            hash = std::move(result);
            ended = true;
        }
        ended_changed.notify_all();
    }

    // Both the queued GUI call and finish_now() can get here for the same run; the exchange lets
    // only the first one through. The callback runs after the lock is released, so it may call
    // back into the hasher, which locks this same non-recursive mutex.
    void deliver() {
        ContentHasher::Done fn;
        std::optional<std::string> result;
        {
            std::lock_guard lock(mutex);
            if (cancelled || !ended || !done) return;
            fn = std::exchange(done, nullptr);
            result = hash;
        }
        fn(std::move(result));
    }

    // Neither waiting for its end nor for its delivery any more.
    bool settled() {
        std::lock_guard lock(mutex);
        return cancelled || !done;
    }
};

class ChildContentHasher final : public ContentHasher {
  public:
    ~ChildContentHasher() override {
        cancel();
        for (const auto& run : finishing_) run->cancel();
    }

    void start(const document::BaseDocument& document, Done done) override {
        cancel();
        auto run = std::make_shared<HashRun>();
        run->done = std::move(done);
        run_ = run;
        // Taken on the calling thread, so the worker never touches the document itself.
        auto transfer = document.transfer_record();
        threaded_worker().submit([run, transfer = std::move(transfer)] {
            std::optional<std::string> hash;
            try {
                auto process = std::make_shared<QueueProcess<std::string>>(
                    document::kDocumentContentHashTask(transfer),
                    document::kDocumentHashProcessName);
                {
                    // Either the flag is seen here or cancel() finds the stored process and stops
                    // it, because both sides go through this mutex.
                    std::lock_guard lock(run->mutex);
                    if (run->cancelled) return;
                    run->process = process;
                }
                auto items = process->iter_queue();
                // The last non-empty item wins: "" then "ab" gives "ab", while only empty items
                // leave no hash.
                while (auto item = items.next()) {
                    if (!item->empty()) hash = std::move(*item);
                }
            } catch (const std::exception& e) {
                if (run->cancelled) return;
                log_exception(*log(), "Failed to compute the content hash", e);
            }
            // Reached after a failure too, so finish_now() is woken and the callback still gets
            // its answer.
            run->end(std::move(hash));
            utils::call_on_gui_thread([run] { run->deliver(); });
        });
    }

    void cancel() override {
        if (run_) run_->cancel();
        run_.reset();
    }

    bool finish(Done done) override {
        std::erase_if(finishing_, [](const auto& run) { return run->settled(); });
        if (!run_) return false;
        {
            std::lock_guard lock(run_->mutex);
            if (run_->cancelled || !run_->done) return false;
            // This also works between end() and the queued delivery, which then calls the new
            // callback.
            run_->done = std::move(done);
        }
        finishing_.push_back(std::exchange(run_, nullptr));
        return true;
    }

    void finish_now(std::chrono::milliseconds bound) override {
        // One deadline covers all runs: with a bound of 5000 ms, a first run taking 4000 leaves
        // the second 1000. A run that has already ended is delivered even past the deadline, since
        // the wait tests its condition first.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        auto runs = std::exchange(finishing_, {});
        for (const auto& run : runs) {
            bool ended = false;
            {
                std::unique_lock lock(run->mutex);
                ended = run->ended_changed.wait_until(lock, deadline, [&] { return run->ended; });
            }
            if (ended) {
                run->deliver();
            } else {
                log()->warn("The content hash of a closed book did not end in time");
                run->cancel();
            }
        }
    }

  private:
    std::shared_ptr<HashRun> run_;
    // Runs let go by finish(), oldest first.
    std::vector<std::shared_ptr<HashRun>> finishing_;
};

}  // namespace

std::unique_ptr<ContentHasher> make_child_content_hasher() {
    return std::make_unique<ChildContentHasher>();
}

}  // namespace lexivore

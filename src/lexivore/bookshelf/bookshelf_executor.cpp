/*
 * Adds documents to the bookshelf in worker processes, so the caller only queues a job. The first
 * submit starts the threads; each takes jobs from the shared queue and passes them to its own
 * worker process, where add_document_task does the adding. The thread that finishes the last job
 * merges the index in this process. One mutex guards the queue, counters and pids, and one
 * condition variable serves both the threads and wait_idle.
 */
#include "lexivore/bookshelf/bookshelf_executor.h"

#include <atomic>

#include <fmt/format.h>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/concurrency/concurrency_persistent_worker.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/logger.h"

namespace lexivore::bookshelf {

namespace {

auto logger() { return get_logger("bookshelf.executor"); }

// The worker reopens the document from its URI: documents do not cross as open objects.
constexpr WorkerTask<bool(std::string, std::string, std::vector<std::string>, bool, std::string)> kAddDocumentTask{
    "bookshelf.add_document"};

// Runs in the worker. The arguments are taken by value because a coroutine may outlive its
// caller's temporaries. Empty strings stand for "not given": an empty category becomes nullopt.
Generator<bool> add_document_task(std::string uri, std::string category, std::vector<std::string> tags,
                                  bool should_add_to_fts, std::string database_file) {
    // Set only when it differs, since each setting makes open connections be replaced.
    if (!database_file.empty() && database_file != bookshelf_database_file().string()) {
        set_bookshelf_database_file(database_file);
    }
    // The pool's owner merges the index once its queue drains, not each worker per document.
    static OptimizeBatch never_ending;
    std::optional<std::string> category_name;
    if (!category.empty()) category_name = category;
    add_document_to_bookshelf(document::DocumentUri::from_uri_string(uri), category_name, tags, should_add_to_fts);
    // A long-lived worker keeps no connection (nor its file locks) between jobs.
    close_bookshelf_connection();
    co_yield true;
}

// Lets the shutdown find the executor without creating one that was never used.
std::atomic<LocalBookshelfProcessExecutor*> g_executor{nullptr};

}  // namespace

void register_bookshelf_worker_tasks() { register_worker_task(kAddDocumentTask, &add_document_task); }

// The slots get their full number here, so the reference that run keeps to its slot stays valid.
LocalBookshelfProcessExecutor::LocalBookshelfProcessExecutor(std::size_t size) : size_(size), slots_(size) {}

// Shutdown has to come first, or the join would wait for threads that wait for jobs. Detached
// threads are skipped.
LocalBookshelfProcessExecutor::~LocalBookshelfProcessExecutor() {
    shutdown();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

// Call with mutex_ held, as submit does; the new threads wait for it before they look at the
// queue.
void LocalBookshelfProcessExecutor::start_threads() {
    if (!threads_.empty()) return;
    // Long-lived threads: each spawns and keeps its own worker child.
    for (std::size_t i = 0; i < size_; ++i) threads_.emplace_back([this, i] { run(i); });
}

bool LocalBookshelfProcessExecutor::submit(AddDocumentJob job) {
    std::lock_guard lock(mutex_);
    if (shut_down_) return false;
    start_threads();
    queue_.push_back(std::move(job));
    // Wakes all, because wait_idle waits on the same variable and a single wake-up could reach it
    // instead of a job thread.
    changed_.notify_all();
    return true;
}

// Queued jobs are dropped without being counted; a running one goes on.
void LocalBookshelfProcessExecutor::shutdown() {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    queue_.clear();
    changed_.notify_all();
}

void LocalBookshelfProcessExecutor::detach_threads() {
    std::lock_guard lock(mutex_);
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

// A job counts as running until the index merge after it has ended, so this waits for the merge
// too.
void LocalBookshelfProcessExecutor::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

std::vector<pid_t> LocalBookshelfProcessExecutor::worker_pids() {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> out;
    for (const auto& slot : slots_) {
        if (slot.pid > 0) out.push_back(slot.pid);
    }
    return out;
}

std::size_t LocalBookshelfProcessExecutor::failed_jobs() {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::size_t LocalBookshelfProcessExecutor::finished_jobs() {
    std::lock_guard lock(mutex_);
    return finished_;
}

void LocalBookshelfProcessExecutor::run_job(Slot& slot, const AddDocumentJob& job) {
    // Covers the first job as well as a worker that has died since the last one.
    if (!slot.worker || !slot.worker->is_running()) {
        slot.worker.reset();
        auto worker = std::make_unique<PersistentWorker>("bookshelf-worker");
        // The process was started before taking the lock, so submit is not held up; the pid is
        // written under it because worker_pids reads it from other threads.
        std::lock_guard lock(mutex_);
        slot.pid = worker->pid();
        slot.worker = std::move(worker);
    }
    // Going through the results is what waits for the job; their values are not needed.
    for (const bool done : slot.worker->request(
             kAddDocumentTask(job.document_uri, job.category, job.tags, job.should_add_to_fts, job.database_file))) {
        (void)done;
    }
}

void LocalBookshelfProcessExecutor::run(std::size_t index) {
    set_current_thread_name(fmt::format("bookshelf.process_executor_{}", index));
    Slot& slot = slots_[index];
    for (;;) {
        AddDocumentJob job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return shut_down_ || !queue_.empty(); });
            if (shut_down_) break;
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        bool failed = false;
        // A failed job is logged and counted, and the thread goes on with the next one.
        try {
            run_job(slot, job);
        } catch (const std::exception& error) {
            failed = true;
            log_exception(*logger(), fmt::format("Failed to add {} to the bookshelf", job.document_uri), error);
        }
        std::unique_lock lock(mutex_);
        ++(failed ? failed_ : finished_);
        // With two jobs left, the first to end sees running_ at 2 and skips the merge; the second
        // sees 1 and runs it. The lock is released meanwhile so that submit does not block.
        if (queue_.empty() && running_ == 1 && !shut_down_) {
            lock.unlock();
            try {
                DocumentFTSIndex::optimize();
            } catch (const std::exception& error) {
                log_exception(*logger(), "Optimizing the bookshelf index failed", error);
            }
            close_bookshelf_connection();
            lock.lock();
        }
        --running_;
        changed_.notify_all();
    }
    // Closing the child's input ends its request loop.
    slot.worker.reset();
}

LocalBookshelfProcessExecutor& local_bookshelf_process_executor() {
    // Never deleted, so detached threads can still use its members while the program exits.
    static LocalBookshelfProcessExecutor* executor = [] {
        auto* made = new LocalBookshelfProcessExecutor();
        g_executor.store(made);
        return made;
    }();
    return *executor;
}

void _shutdown_local_bookshelf_process_executor() {
    if (auto* executor = g_executor.load()) {
        // Without waiting: a running add finishes in its worker, nobody waits for it.
        executor->shutdown();
        // Destroying a std::thread that is still joinable would end the program.
        executor->detach_threads();
    }
}

}  // namespace lexivore::bookshelf

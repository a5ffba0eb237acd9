// The pool of 8 persistent worker processes that add documents for the local server: started on
// the first job, a dead worker replaced for the next job (its own job counted failed and never
// retried), ended without waiting for the work that runs.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lexivore {
class PersistentWorker;
}

namespace lexivore::bookshelf {

inline constexpr std::size_t kBookshelfWorkerProcesses = 8;

struct AddDocumentJob {
    std::string document_uri;
    std::string category;  // empty: none
    std::vector<std::string> tags;
    bool should_add_to_fts = true;
    std::string database_file;  // the server's own bookshelf file
};

class LocalBookshelfProcessExecutor {
public:
    explicit LocalBookshelfProcessExecutor(std::size_t size = kBookshelfWorkerProcesses);
    // Ends the workers and joins the threads.
    ~LocalBookshelfProcessExecutor();
    LocalBookshelfProcessExecutor(const LocalBookshelfProcessExecutor&) = delete;
    LocalBookshelfProcessExecutor& operator=(const LocalBookshelfProcessExecutor&) = delete;

    // False once shut down.
    bool submit(AddDocumentJob job);
    // Drops the queued jobs and lets the running ones finish on their own.
    void shutdown();
    // For a pool that is never destroyed: its threads end on their own after shutdown.
    void detach_threads();
    // Until nothing is queued or running (for tests and benchmarks).
    void wait_idle();

    std::size_t size() const { return size_; }
    std::vector<pid_t> worker_pids();
    std::size_t failed_jobs();
    std::size_t finished_jobs();

private:
    struct Slot {
        std::unique_ptr<PersistentWorker> worker;
        pid_t pid = -1;
    };
    void start_threads();  // under the lock
    void run(std::size_t index);
    void run_job(Slot& slot, const AddDocumentJob& job);

    const std::size_t size_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<AddDocumentJob> queue_;
    std::vector<Slot> slots_;
    std::vector<std::thread> threads_;
    std::size_t running_ = 0;
    std::size_t failed_ = 0;
    std::size_t finished_ = 0;
    bool shut_down_ = false;
};

// The process's pool, made on first use and never destroyed.
LocalBookshelfProcessExecutor& local_bookshelf_process_executor();
// The "app/shuttingdown" receiver: does nothing when the pool was never used.
void _shutdown_local_bookshelf_process_executor();

// The worker children's task that adds one document (registered in every worker child).
void register_bookshelf_worker_tasks();

}  // namespace lexivore::bookshelf

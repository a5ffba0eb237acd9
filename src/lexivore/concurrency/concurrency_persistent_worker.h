// A worker child that answers request after request, for servers that keep a few of them (the
// bookshelf server's pool). Same entry and tasks as a QueueProcess:
//
//   PersistentWorker worker("bookshelf-worker");
//   for (int n : worker.request(kCountTo(3))) ...
//   for (int n : worker.request(kCountTo(5))) ...  // the same child
//
// One request at a time. A task's error is raised for that request and leaves the child ready
// for the next; a child that dies fails the request in flight, and every later one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "lexivore/concurrency/concurrency_process.h"

namespace lexivore {

namespace process_detail {

// The untyped half of a PersistentWorker.
class PersistentWorkerCore {
public:
    PersistentWorkerCore(std::string name, bool daemon);
    ~PersistentWorkerCore();

    void start();
    // Sends a request. RuntimeError while another one is answered; WorkerProcessError once the
    // child has ended.
    void begin(const std::string& task, const std::string& packed_args);
    // The next item of the answer, or nothing at its end; raises the task's error.
    std::optional<msgpack::object_handle> next_item();
    // After the answer's end nothing; when the consumer stopped early, cancels and reads the
    // rest, killing a child that does not answer within the grace period.
    void finish_request() noexcept;
    void cancel();
    // Closes the child's input, waits the grace period for it to end, then kills it.
    void shut_down() noexcept;
    bool is_running();

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    void set_grace_period(std::chrono::milliseconds grace) { grace_ = grace; }

private:
    // Reaps the child and answers how it ended.
    std::string reap(std::chrono::milliseconds grace) noexcept;

    std::string name_;
    bool daemon_;
    std::chrono::milliseconds grace_{3000};
    const CancellationToken token_;
    QPChannel channel_;
    int request_fd_ = -1;
    pid_t pid_ = -1;
    bool running_ = false;  // started and not reaped
    bool busy_ = false;     // a request whose answer has not ended
    AnswerState answer_;
};

struct RequestGuard {
    std::shared_ptr<PersistentWorkerCore> core;
    ~RequestGuard() { core->finish_request(); }
};

}  // namespace process_detail

class PersistentWorker {
public:
    // Starts the child; OSError when it cannot be started.
    explicit PersistentWorker(std::string name, bool daemon = true)
        : core_(std::make_shared<process_detail::PersistentWorkerCore>(std::move(name), daemon)) {
        core_->start();
    }
    ~PersistentWorker() { core_->shut_down(); }
    PersistentWorker(const PersistentWorker&) = delete;
    PersistentWorker& operator=(const PersistentWorker&) = delete;

    // Sends the request on the first step and yields its answer's items, blocking between them.
    // Stopping early cancels the request; the child stays for the next one.
    template <class Item>
    Generator<Item> request(TaskCall<Item> call) {
        return answer<Item>(core_, std::move(call));
    }

    // Asks the request in flight to stop after its next item (from any thread).
    void cancel() { core_->cancel(); }
    // False once the child has ended (a crash, a kill, or the end of a request that killed it).
    bool is_running() { return core_->is_running(); }

    const std::string& name() const { return core_->name(); }
    pid_t pid() const { return core_->pid(); }
    // How long a cancelled request, and the end of the worker, may take before the child is
    // killed.
    void set_grace_period(std::chrono::milliseconds grace) { core_->set_grace_period(grace); }

private:
    template <class Item>
    static Generator<Item> answer(std::shared_ptr<process_detail::PersistentWorkerCore> core,
                                  TaskCall<Item> call) {
        core->begin(call.task, call.packed_args);
        process_detail::RequestGuard guard{core};
        while (auto handle = core->next_item()) {
            co_yield process_detail::unpack_item<Item>(*handle, core->name());
        }
    }

    std::shared_ptr<process_detail::PersistentWorkerCore> core_;
};

}  // namespace lexivore

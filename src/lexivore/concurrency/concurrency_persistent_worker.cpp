/*
 * Runs one long-lived child process that answers requests one after another. start() launches it,
 * begin() sends a task, and next_item() is then called until it gives nothing or throws;
 * finish_request() ends an answer early. busy_ marks an answer still being read and running_ a
 * child not yet reaped, and the methods steer by these two. The cancellation token is shared with
 * the child and the channel.
 */
#include "lexivore/concurrency/concurrency_persistent_worker.h"

#include <unistd.h>

#include "lexivore/logger.h"
#include "lexivore/platforms/process.h"

namespace lexivore::process_detail {

namespace {
auto& log() {
    static auto logger = get_logger("concurrency");
    return *logger;
}
}  // namespace

using channel_detail::ReadStatus;

PersistentWorkerCore::PersistentWorkerCore(std::string name, bool daemon)
    : name_(std::move(name)), daemon_(daemon), channel_(-1, -1, token_) {}

PersistentWorkerCore::~PersistentWorkerCore() { shut_down(); }

void PersistentWorkerCore::start() {
    const StartedChild child = start_worker_child(name_, token_);
    pid_ = child.pid;
    request_fd_ = child.request_fd;
    // Set before the first write, so that a child whose start-up write fails is still reaped
    // later.
    running_ = true;
    channel_ = QPChannel(child.result_fd, -1, token_);
    try {
        write_frame(request_fd_, header_frame(name_, daemon_, nullptr, nullptr));
    } catch (const OSError& e) {
        // A child that died at once fails the first request.
        log().debug("Could not start worker process {}: {}", name_, e.what());
    }
}

// Ends the child if it still runs and closes both pipes, returning a description of how it ended.
// May be called repeatedly: running_ and the -1 descriptors turn the steps into no-ops. pid_ is
// kept for messages.
std::string PersistentWorkerCore::reap(std::chrono::milliseconds grace) noexcept {
    std::string how = "already ended";
    try {
        if (running_) {
            how = platforms::describe_wait_status(platforms::terminate_and_reap(pid_, grace));
            running_ = false;
            forget_child(pid_);
        }
        if (request_fd_ >= 0) ::close(request_fd_);
        request_fd_ = -1;
        channel_.close();
    } catch (const std::exception& e) {
        log_exception(log(), "Failed to stop worker process " + name_, e);
    }
    return how;
}

void PersistentWorkerCore::begin(const std::string& task, const std::string& packed_args) {
    // Answers share one pipe and carry no request id, so a second request must wait until the
    // first is read to its end.
    if (busy_) throw RuntimeError("Worker process " + name_ + " is answering another request");
    if (!running_) throw WorkerProcessError("worker process " + name_ + " has ended");
    // A cancellation belongs to the request it was made for.
    token_.reset();
    answer_ = {};
    busy_ = true;
    try {
        write_frame(request_fd_, task_frame(task, packed_args));
    } catch (const OSError&) {
        // Cleared first, so the object is idle again when the error leaves; later calls to begin()
        // then fail on running_.
        busy_ = false;
        const std::string how = reap(grace_);
        log().error("Worker process {} (pid {}) ended unexpectedly: {}", name_, pid_, how);
        throw WorkerProcessError("worker process ended unexpectedly (" + how + ")");
    }
}

std::optional<msgpack::object_handle> PersistentWorkerCore::next_item() {
    while (busy_) {
        // Reached when shut_down() ran between two items: it clears running_ but leaves busy_ set.
        if (!running_) {
            busy_ = false;
            throw WorkerProcessError("worker process " + name_ + " was shut down");
        }
        QPChannel::Record record;
        switch (read_record(channel_, name_, grace_, answer_, record)) {
        case ReadStatus::Woken:
            continue;
        case ReadStatus::TimedOut:
            busy_ = false;
            // The child gets no further grace here, and the caller sees a plain end of the answer,
            // not an error.
            reap(std::chrono::milliseconds(0));
            return std::nullopt;
        case ReadStatus::EndOfPipe: {
            busy_ = false;
            const std::string how = reap(grace_);
            // After a cancellation, the child's end counts as the end of the answer; otherwise it
            // is raised as an error.
            if (token_.is_cancellation_requested()) return std::nullopt;
            raise_unexpected_end(name_, pid_, how);
        }
        case ReadStatus::Frame:
            break;
        }
        switch (record.kind) {
        case QPResult::OK:
            return std::move(record.payload);
        case QPResult::DEBUG:
        case QPResult::CANCELLED:
            // A cancelled task still ends its answer with COMPLETED.
            continue;
        case QPResult::COMPLETED:
            busy_ = false;
            return std::nullopt;
        case QPResult::FAILED:
            // Only the task failed: the child stays up, and clearing busy_ before the throw lets
            // the next begin() go ahead.
            busy_ = false;
            raise_failure(record.payload.get(), name_);
        }
    }
    return std::nullopt;
}

// Reads and drops the rest of the answer after asking for cancellation. Without this, leftover
// records would be taken for the next request's answer.
void PersistentWorkerCore::finish_request() noexcept {
    if (!busy_) return;
    token_.request_cancellation();
    try {
        while (busy_ && next_item()) {
        }
    } catch (const std::exception& e) {
        // The rest of an answer nobody reads: its error only goes to the log.
        log().debug("Worker process {} ended a stopped request with: {}", name_, e.what());
    }
    busy_ = false;
}

void PersistentWorkerCore::cancel() { token_.request_cancellation(); }

void PersistentWorkerCore::shut_down() noexcept {
    // Cancellation comes before the input is closed, so a child in the middle of a task is told to
    // stop as well.
    if (busy_) token_.request_cancellation();
    // The end of its input ends the child's loop.
    if (request_fd_ >= 0) ::close(request_fd_);
    request_fd_ = -1;
    if (!running_) return;
    const std::string how = reap(grace_);
    log().debug("Worker process {} (pid {}) ended: {}", name_, pid_, how);
}

bool PersistentWorkerCore::is_running() {
    // Probed only when idle; during a request, next_item() notices the child's end from the pipe.
    if (running_ && !busy_) {
        try {
            if (platforms::wait_for_exit(pid_, std::chrono::milliseconds(0))) {
                // Cleared before reap(), which then skips terminating a process already waited for
                // and just closes the descriptors.
                running_ = false;
                forget_child(pid_);
                reap(std::chrono::milliseconds(0));
            }
        } catch (const std::exception& e) {
            log_exception(log(), "Failed to check worker process " + name_, e);
        }
    }
    return running_;
}

}  // namespace lexivore::process_detail

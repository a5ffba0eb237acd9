// The parent's side of worker children: starting them, reading their records, ending them.
#include "lexivore/concurrency/concurrency_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "lexivore/logger.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"

namespace lexivore {

namespace process = platforms;

namespace {

using Clock = std::chrono::steady_clock;

using process_detail::kRequestFd;
using process_detail::kResultFd;
using process_detail::kTokenFd;

auto& log() {
    static auto logger = get_logger("concurrency");
    return *logger;
}

// Names of the children by pid: start_worker_child() adds them, forget_child() removes them after
// they are reaped.
struct LiveChildren {
    std::mutex mutex;
    std::map<pid_t, std::string> by_pid;
};

// Never destroyed, so it stays usable for workers that are closed during static destruction.
LiveChildren& live_children() {
    static auto* live = new LiveChildren;
    return *live;
}

// Every worker child is spawned from this one thread: a child's PR_SET_PDEATHSIG fires when the
// thread that spawned it ends, so that thread must live as long as the process.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;
        return *spawner;
    }

    // The job captures the promise and the options by reference. That holds only because pid.get()
    // keeps this frame alive until the job has run; it also rethrows here a spawn error caught on
    // the other thread.
    pid_t spawn(const process::SpawnOptions& options) {
        std::promise<pid_t> result;
        auto pid = result.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([&] {
                try {
                    result.set_value(process::spawn(options));
                } catch (...) {
                    result.set_exception(std::current_exception());
                }
            });
        }
        ready_.notify_one();
        return pid.get();
    }

private:
    // The detached thread uses this object's members for as long as the process lives, which is
    // why instance() never deletes it.
    Spawner() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        set_current_thread_name("lexivore_process_spawner");
        ::pthread_setname_np(::pthread_self(), "lexivore_spawn");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run outside the lock, so other callers can queue meanwhile; the spawns themselves go
            // one after another.
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// Turns a buffer that begins with four reserved bytes into a frame by writing the body's length
// there, lowest byte first. A 300-byte body gets the bytes 44, 1, 0, 0. A buffer shorter than four
// bytes would make the length wrap around.
std::string frame_of(msgpack::sbuffer& buffer) {
    std::string frame(buffer.data(), buffer.size());
    const std::size_t body = frame.size() - 4;
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(body >> (8 * i));
    return frame;
}

}  // namespace

namespace process_detail {

// Makes one pipe for requests and one for results, and starts the child with its ends of both and
// the token's descriptor. On success the caller owns the two descriptors in the returned
// StartedChild.
StartedChild start_worker_child(const std::string& name, const CancellationToken& token) {
    int request[2], result[2];
    // O_CLOEXEC keeps these ends out of other programs started meanwhile. A sibling that inherited
    // the result pipe's write end would hide this child's death, as the pipe would not reach its
    // end.
    if (::pipe2(request, O_CLOEXEC) != 0) throw_os_error("pipe2");
    if (::pipe2(result, O_CLOEXEC) != 0) {
        ::close(request[0]);
        ::close(request[1]);
        throw_os_error("pipe2");
    }
    process::SpawnOptions options;
    // The child runs this same program. The /proc link leads to the running binary even if its
    // file has been replaced since; the second argument marks the process as a worker.
    options.executable = "/proc/self/exe";
    options.argv = {executable_path().string(), std::string(kWorkerChildArgument), name};
    options.fds = {{request[0], kRequestFd},
                   {result[1], kResultFd},
                   {token.fd(), kTokenFd},
                   {STDOUT_FILENO, STDOUT_FILENO},
                   {STDERR_FILENO, STDERR_FILENO}};
    StartedChild child;
    try {
        child.pid = Spawner::instance().spawn(options);
    } catch (...) {
        for (int fd : {request[0], request[1], result[0], result[1]}) ::close(fd);
        throw;
    }
    // Only the child may hold the write end, so that its death is the end of the pipe.
    ::close(request[0]);
    ::close(result[1]);
    // Read without blocking (the wait is a poll that the token can end) through a larger pipe,
    // so that a child streaming big items switches less often.
    ::fcntl(result[0], F_SETFL, ::fcntl(result[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(result[0], F_SETPIPE_SZ, 1 << 20);
    child.request_fd = request[1];
    child.result_fd = result[0];
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.by_pid[child.pid] = name;
    return child;
}

void forget_child(pid_t pid) {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    live.by_pid.erase(pid);
}

// Builds the first frame a child reads. With a task it carries the task and its arguments; with a
// null task it marks the child as persistent, and task_frame() supplies each later request.
// packed_args must not be null when task is set.
std::string header_frame(const std::string& name, bool daemon, const std::string* task,
                         const std::string* packed_args) {
    msgpack::sbuffer buffer;
    buffer.write("\0\0\0\0", 4);
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    // The count must match the pairs written below: task, name, parent_pid, daemon and args make
    // 5; name, parent_pid, daemon and persistent make 4.
    packer.pack_map(task ? 5 : 4);
    if (task) {
        packer.pack("task");
        packer.pack(*task);
    }
    packer.pack("name");
    packer.pack(name);
    packer.pack("parent_pid");
    packer.pack(static_cast<std::int64_t>(::getpid()));
    packer.pack("daemon");
    packer.pack(daemon);
    if (task) {
        packer.pack("args");
        // The arguments are msgpack already, so their bytes go in as the map's value; packing them
        // again would turn them into a string.
        buffer.write(packed_args->data(), packed_args->size());
    } else {
        packer.pack("persistent");
        packer.pack(true);
    }
    return frame_of(buffer);
}

std::string task_frame(const std::string& task, const std::string& packed_args) {
    msgpack::sbuffer buffer;
    buffer.write("\0\0\0\0", 4);
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(2);
    packer.pack("task");
    packer.pack(task);
    packer.pack("args");
    buffer.write(packed_args.data(), packed_args.size());
    return frame_of(buffer);
}

// A pipe may accept only part of a frame: if 4 of 10 bytes go through, the next round sends 6 from
// offset 4.
void write_frame(int fd, const std::string& frame) {
    std::size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = process::write_without_sigpipe(fd, frame.data() + done, frame.size() - done);
        if (n < 0) throw_os_error("write to a worker process");
        done += static_cast<std::size_t>(n);
    }
}

// Returns the next frame, the end of the pipe or a timeout. Cancellation and debug records are
// dealt with in the loop, so neither Woken nor a DEBUG record reaches the caller.
channel_detail::ReadStatus read_record(QPChannel& channel, const std::string& name,
                                       std::chrono::milliseconds grace, AnswerState& state,
                                       QPChannel::Record& record) {
    using channel_detail::ReadStatus;
    for (;;) {
        // Without a cancellation there is no deadline. The first wake sets one, and from then on
        // the token no longer ends the wait, as it stays cancelled and would wake every round.
        // With a grace of 3000 ms, a cancellation seen at second 10 gives a deadline at second 13;
        // items that arrive before it are still returned.
        const auto status = channel.get(record, state.cancel_deadline, !state.cancel_seen);
        if (status == ReadStatus::Woken) {
            state.cancel_seen = true;
            state.cancel_deadline = Clock::now() + grace;
            continue;
        }
        if (status == ReadStatus::TimedOut) {
            log().debug("Worker process {} did not stop after cancellation; killing it", name);
        }
        if (status == ReadStatus::Frame && record.kind == QPResult::DEBUG) {
            std::string text;
            if (record.payload.get().type == msgpack::type::STR) text = record.payload.get().as<std::string>();
            log().debug("REMOTE PROCESS: {}", text);
            continue;
        }
        return status;
    }
}

void raise_unexpected_end(const std::string& name, pid_t pid, const std::string& how) {
    log().error("Worker process {} (pid {}) ended unexpectedly: {}", name, pid, how);
    throw WorkerProcessError("worker process ended unexpectedly (" + how + ")");
}

// Keys left out keep their defaults, and a payload that is no map is reported as UnknownError with
// an empty message. A key or value that is not a string makes the record malformed. The traceback
// goes to the log only.
void raise_failure(const msgpack::object& payload, const std::string& name) {
    std::string type = "UnknownError", message, traceback;
    try {
        if (payload.type == msgpack::type::MAP) {
            for (std::uint32_t i = 0; i < payload.via.map.size; ++i) {
                const auto key = payload.via.map.ptr[i].key.as<std::string>();
                const auto value = payload.via.map.ptr[i].val.as<std::string>();
                if (key == "type") type = value;
                else if (key == "message") message = value;
                else if (key == "traceback") traceback = value;
            }
        }
    } catch (const msgpack::type_error&) {
        throw WorkerProcessError("malformed error record from worker process " + name);
    }
    log().error("Error in worker process {} ({}: {})\nTraceback:\n{}", name, type, message, traceback);
    throw_remote_error(type, message);
}

QueueProcessCore::QueueProcessCore(std::string task, std::string packed_args, std::string name,
                                   bool cancellable, bool daemon)
    : task_(std::move(task)),
      packed_args_(std::move(packed_args)),
      name_(std::move(name)),
      cancellable_(cancellable),
      daemon_(daemon),
      channel_(-1, -1, token_) {}

QueueProcessCore::~QueueProcessCore() { close(); }

void QueueProcessCore::start() {
    // The flag is set before the spawn, so a start that failed cannot be repeated either.
    if (started_) throw RuntimeError("Can only iterate process once.");
    started_ = true;
    StartedChild child;
    try {
        child = start_worker_child(name_, token_);
    } catch (...) {
        ended_ = true;
        throw;
    }
    pid_ = child.pid;
    // From here on there is a process to reap; stop_child() skips the wait while reaped_ is true.
    reaped_ = false;
    channel_ = QPChannel(child.result_fd, -1, token_);
    try {
        write_frame(child.request_fd, header_frame(name_, daemon_, &task_, &packed_args_));
    } catch (const OSError& e) {
        // A child that died at once shows up as the end of its pipe.
        log().debug("Could not send the request to worker process {}: {}", name_, e.what());
    }
    ::close(child.request_fd);
}

// Each status or record that ends the answer sets ended_ before doing anything that may throw, so
// a call after an error returns nothing instead of reading again. After COMPLETED, CANCELLED or
// FAILED the child is still unreaped; finish_iteration() or close() does that.
std::optional<msgpack::object_handle> QueueProcessCore::next_item() {
    using channel_detail::ReadStatus;
    while (!ended_) {
        QPChannel::Record record;
        switch (read_record(channel_, name_, grace_, answer_, record)) {
        case ReadStatus::Woken:
            continue;
        case ReadStatus::TimedOut:
            ended_ = true;
            // The cancel deadline has passed by now, so stop_child() works with a grace of zero.
            stop_child(true);
            return std::nullopt;
        case ReadStatus::EndOfPipe: {
            ended_ = true;
            // The pipe ended without a closing record. The child is reaped first because its wait
            // status goes into the error's text.
            const int wait_status = process::terminate_and_reap(pid_, grace_);
            reaped_ = true;
            forget_child(pid_);
            // After a cancellation, a child that ends without a closing record counts as a normal
            // end, not as a crash.
            if (token_.is_cancellation_requested()) return std::nullopt;
            raise_unexpected_end(name_, pid_, process::describe_wait_status(wait_status));
        }
        case ReadStatus::Frame:
            break;
        }
        switch (record.kind) {
        case QPResult::OK:
            return std::move(record.payload);
        case QPResult::DEBUG:
            continue;
        case QPResult::COMPLETED:
            ended_ = true;
            // Runs only for a completed answer, not after a cancellation, a failure or the child's
            // death. What it throws reaches the consumer.
            if (done_callback_) done_callback_();
            return std::nullopt;
        case QPResult::CANCELLED:
            ended_ = true;
            return std::nullopt;
        case QPResult::FAILED:
            ended_ = true;
            raise_failure(record.payload.get(), name_);
        }
    }
    return std::nullopt;
}

// `early` means the child may still be working and must be told to stop; otherwise it is only
// given time to exit. Once reaped_ is set, further calls just close the channel, so
// finish_iteration() followed by close() waits for the child once.
void QueueProcessCore::stop_child(bool early) noexcept {
    try {
        if (!reaped_) {
            if (early) {
                // The child notices the token after its next item, or fails writing to a closed
                // pipe; one that does neither is killed when the grace period is over.
                token_.request_cancellation();
                channel_.close_read_end();
            }
            // With a deadline at second 13, a call at second 11 still allows the full grace
            // period, while one at second 13 or later allows none.
            const auto grace = answer_.cancel_deadline && Clock::now() >= *answer_.cancel_deadline
                                   ? std::chrono::milliseconds(0)
                                   : grace_;
            process::terminate_and_reap(pid_, grace);
            reaped_ = true;
            forget_child(pid_);
        }
        channel_.close();
    } catch (const std::exception& e) {
        log_exception(log(), "Failed to stop worker process " + name_, e);
    }
}

// An answer that has ended leaves a child about to exit; otherwise the consumer stopped early and
// the child is cancelled.
void QueueProcessCore::finish_iteration() noexcept { stop_child(!ended_); }

// Only sets the token. The consumer's wait in read_record() notices it and starts the grace
// period; nothing is killed here. An uncancellable process can still be ended by stop_child(),
// which uses the token directly.
void QueueProcessCore::cancel() {
    if (!cancellable_) throw TypeError("Uncancellable operation");
    token_.request_cancellation();
}

bool QueueProcessCore::is_cancelled() const {
    return token_.is_cancellation_requested();
}

void QueueProcessCore::set_done_callback(std::function<void()> callback) {
    done_callback_ = std::move(callback);
}

// Setting ended_ first makes a later next_item() return nothing instead of reading from the closed
// channel.
void QueueProcessCore::close() noexcept {
    ended_ = true;
    stop_child(true);
}

}  // namespace process_detail

// A snapshot in order of pid. A name appears twice when two workers share it, and a child that has
// exited is listed until it is reaped.
std::vector<std::string> active_child_processes() {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    std::vector<std::string> names;
    for (const auto& [pid, name] : live.by_pid) names.push_back(name);
    return names;
}

}  // namespace lexivore

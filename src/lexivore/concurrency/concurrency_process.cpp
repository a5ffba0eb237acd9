#include "lexivore/concurrency/concurrency_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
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

constexpr int kRequestFd = 3;
constexpr int kResultFd = 4;
constexpr int kTokenFd = 5;

auto& log() {
    static auto logger = get_logger("concurrency");
    return *logger;
}

struct TaskRegistry {
    std::mutex mutex;
    std::map<std::string, process_detail::TaskRunner, std::less<>> runners;
};

TaskRegistry& tasks() {
    static TaskRegistry r;
    return r;
}

struct LiveChildren {
    std::mutex mutex;
    std::map<pid_t, std::string> by_pid;
};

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
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
};

// What a worker child knows about itself.
struct ChildState {
    QPChannel* channel = nullptr;
    std::string pid_prefix;
};
ChildState g_child;

std::string frame_of(msgpack::sbuffer& buffer) {
    std::string frame(buffer.data(), buffer.size());
    const std::size_t body = frame.size() - 4;
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>(body >> (8 * i));
    return frame;
}

void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = process::write_without_sigpipe(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) throw_os_error("write to a worker process");
        done += static_cast<std::size_t>(n);
    }
}

struct Request {
    std::string task;
    std::string name;
    pid_t parent_pid = 0;
    bool daemon = true;
    msgpack::object args;
};

int run_child(void (*register_tasks)()) {
    // Read the request before anything else can fail, so that a parent blocked on writing it
    // is released.
    channel_detail::FrameReader reader(kRequestFd);
    std::string_view frame;
    msgpack::object_handle handle;
    Request request;
    try {
        if (reader.next(frame) != channel_detail::ReadStatus::Frame) return 1;
        handle = msgpack::unpack(frame.data(), frame.size());
        if (handle.get().type != msgpack::type::MAP) return 1;
        const auto& map = handle.get().via.map;
        for (std::uint32_t i = 0; i < map.size; ++i) {
            const auto key = map.ptr[i].key.as<std::string>();
            const auto& value = map.ptr[i].val;
            if (key == "task") request.task = value.as<std::string>();
            else if (key == "name") request.name = value.as<std::string>();
            else if (key == "parent_pid") request.parent_pid = value.as<pid_t>();
            else if (key == "daemon") request.daemon = value.as<bool>();
            else if (key == "args") request.args = value;
        }
    } catch (const std::exception&) {
        return 1;
    }
    ::close(kRequestFd);
    if (!request.daemon) {
        ::prctl(PR_SET_PDEATHSIG, 0);
    } else if (::getppid() != request.parent_pid) {
        return 1;  // the parent died before PR_SET_PDEATHSIG was in place
    }

    // Programs the task starts by other means than ours must not hold the pipe open.
    ::fcntl(kResultFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(kTokenFd, F_SETFD, FD_CLOEXEC);
    QPChannel channel(-1, kResultFd, CancellationToken::adopt_fd(kTokenFd));
    g_child.channel = &channel;
    g_child.pid_prefix = "PID: " + std::to_string(::getpid()) + "; ";
    try {
        if (register_tasks) register_tasks();
        process_detail::TaskRunner runner;
        {
            auto& r = tasks();
            std::lock_guard lock(r.mutex);
            if (auto it = r.runners.find(request.task); it != r.runners.end()) runner = it->second;
        }
        if (!runner) throw LookupError("Unknown worker task: " + request.task);
        runner(request.args, channel);
    } catch (const ChannelClosedError&) {
        // The parent stopped reading: nobody is left to tell.
    } catch (const std::exception& e) {
        try {
            channel.exception(error_type_name(e), e.what(), traceback_of(e));
        } catch (const std::exception&) {
        }
    } catch (...) {
        try {
            channel.exception("UnknownError", "an error that is not a std::exception",
                              current_stack_trace());
        } catch (const std::exception&) {
        }
    }
    g_child.channel = nullptr;
    return 0;
}

}  // namespace

namespace process_detail {

void register_runner(std::string name, TaskRunner runner) {
    auto& r = tasks();
    std::lock_guard lock(r.mutex);
    r.runners[std::move(name)] = std::move(runner);
}

void drive(QPChannel& channel, const std::function<bool()>& next, const std::function<void()>& close) {
    // The token costs a system call: a generator that floods items looks at most every ms.
    auto next_check = Clock::now();
    for (;;) {
        if (!next()) {
            channel.done();
            return;
        }
        const auto now = Clock::now();
        if (now < next_check) continue;
        next_check = now + std::chrono::milliseconds(1);
        if (channel.cancellation_token.is_cancellation_requested()) {
            close();
            channel.cancel();
            channel.done();
            return;
        }
    }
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
    if (started_) throw RuntimeError("Can only iterate process once.");
    started_ = true;
    int request[2], result[2];
    if (::pipe2(request, O_CLOEXEC) != 0) throw_os_error("pipe2");
    if (::pipe2(result, O_CLOEXEC) != 0) {
        ::close(request[0]);
        ::close(request[1]);
        throw_os_error("pipe2");
    }
    process::SpawnOptions options;
    options.executable = "/proc/self/exe";
    options.argv = {executable_path().string(), std::string(kWorkerChildArgument), name_};
    options.fds = {{request[0], kRequestFd},
                   {result[1], kResultFd},
                   {token_.fd(), kTokenFd},
                   {STDOUT_FILENO, STDOUT_FILENO},
                   {STDERR_FILENO, STDERR_FILENO}};
    try {
        pid_ = Spawner::instance().spawn(options);
    } catch (...) {
        for (int fd : {request[0], request[1], result[0], result[1]}) ::close(fd);
        ended_ = true;
        throw;
    }
    // Only the child may hold the write end, so that its death is the end of the pipe.
    ::close(request[0]);
    ::close(result[1]);
    reaped_ = false;
    // Read without blocking (the wait is a poll that the token can end) through a larger pipe,
    // so that a child streaming big items switches less often.
    ::fcntl(result[0], F_SETFL, ::fcntl(result[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(result[0], F_SETPIPE_SZ, 1 << 20);
    channel_ = QPChannel(result[0], -1, token_);
    {
        auto& live = live_children();
        std::lock_guard lock(live.mutex);
        live.by_pid[pid_] = name_;
    }

    msgpack::sbuffer buffer;
    buffer.write("\0\0\0\0", 4);
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(5);
    packer.pack("task");
    packer.pack(task_);
    packer.pack("name");
    packer.pack(name_);
    packer.pack("parent_pid");
    packer.pack(static_cast<std::int64_t>(::getpid()));
    packer.pack("daemon");
    packer.pack(daemon_);
    packer.pack("args");
    buffer.write(packed_args_.data(), packed_args_.size());
    try {
        write_all(request[1], frame_of(buffer));
    } catch (const OSError& e) {
        // A child that died at once shows up as the end of its pipe.
        log().debug("Could not send the request to worker process {}: {}", name_, e.what());
    }
    ::close(request[1]);
}

std::optional<msgpack::object_handle> QueueProcessCore::next_item() {
    using channel_detail::ReadStatus;
    while (!ended_) {
        QPChannel::Record record;
        const auto status = channel_.get(record, cancel_deadline_, !cancel_seen_);
        switch (status) {
        case ReadStatus::Woken:
            cancel_seen_ = true;
            cancel_deadline_ = Clock::now() + grace_;
            continue;
        case ReadStatus::TimedOut:
            log().debug("Worker process {} did not stop after cancellation; killing it", name_);
            ended_ = true;
            stop_child(true);
            return std::nullopt;
        case ReadStatus::EndOfPipe: {
            ended_ = true;
            const int wait_status = process::terminate_and_reap(pid_, grace_);
            reaped_ = true;
            {
                auto& live = live_children();
                std::lock_guard lock(live.mutex);
                live.by_pid.erase(pid_);
            }
            if (token_.is_cancellation_requested()) return std::nullopt;
            const std::string how = process::describe_wait_status(wait_status);
            log().error("Worker process {} (pid {}) ended unexpectedly: {}", name_, pid_, how);
            throw WorkerProcessError("worker process ended unexpectedly (" + how + ")");
        }
        case ReadStatus::Frame:
            break;
        }
        switch (record.kind) {
        case QPResult::OK:
            return std::move(record.payload);
        case QPResult::DEBUG: {
            std::string text;
            if (record.payload.get().type == msgpack::type::STR) text = record.payload.get().as<std::string>();
            log().debug("REMOTE PROCESS: {}", text);
            continue;
        }
        case QPResult::COMPLETED:
            ended_ = true;
            if (done_callback_) done_callback_();
            return std::nullopt;
        case QPResult::CANCELLED:
            ended_ = true;
            return std::nullopt;
        case QPResult::FAILED:
            ended_ = true;
            raise_failure(record.payload.get());
        }
    }
    return std::nullopt;
}

void QueueProcessCore::raise_failure(const msgpack::object& payload) {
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
        throw WorkerProcessError("malformed error record from worker process " + name_);
    }
    log().error("Error in worker process {} ({}: {})\nTraceback:\n{}", name_, type, message, traceback);
    throw_remote_error(type, message);
}

void QueueProcessCore::stop_child(bool early) noexcept {
    try {
        if (!reaped_) {
            if (early) {
                // The child notices the token after its next item, or fails writing to a closed
                // pipe; one that does neither is killed when the grace period is over.
                token_.request_cancellation();
                channel_.close_read_end();
            }
            const auto grace = cancel_deadline_ && Clock::now() >= *cancel_deadline_
                                   ? std::chrono::milliseconds(0)
                                   : grace_;
            process::terminate_and_reap(pid_, grace);
            reaped_ = true;
            auto& live = live_children();
            std::lock_guard lock(live.mutex);
            live.by_pid.erase(pid_);
        }
        channel_.close();
    } catch (const std::exception& e) {
        log_exception(log(), "Failed to stop worker process " + name_, e);
    }
}

void QueueProcessCore::finish_iteration() noexcept { stop_child(!ended_); }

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

void QueueProcessCore::close() noexcept {
    ended_ = true;
    stop_child(true);
}

}  // namespace process_detail

std::optional<int> run_worker_child_if_requested(int argc, char** argv, void (*register_tasks)()) {
    if (argc < 2 || argv[1] != kWorkerChildArgument) return std::nullopt;
    // First of all: end with the parent, and let a closed pipe be an error instead of a signal.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    return run_child(register_tasks);
}

void worker_log(std::string_view text) {
    if (g_child.channel) {
        try {
            g_child.channel->log(g_child.pid_prefix + std::string(text));
            return;
        } catch (const std::exception&) {
        }
    }
    log().debug("{}", text);
}

std::optional<CancellationToken> current_worker_cancellation_token() {
    if (!g_child.channel) return std::nullopt;
    return g_child.channel->cancellation_token;
}

std::vector<std::string> active_child_processes() {
    auto& live = live_children();
    std::lock_guard lock(live.mutex);
    std::vector<std::string> names;
    for (const auto& [pid, name] : live.by_pid) names.push_back(name);
    return names;
}

}  // namespace lexivore

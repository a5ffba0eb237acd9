// The worker child's side: read the request (or, for a persistent child, request after
// request), run the task, and answer with records on fd 4.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/logger.h"
#include "lexivore/runtime.h"

namespace lexivore {

namespace {

using Clock = std::chrono::steady_clock;
using process_detail::kRequestFd;
using process_detail::kResultFd;
using process_detail::kTokenFd;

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

// What a worker child knows about itself.
struct ChildState {
    QPChannel* channel = nullptr;
    std::string pid_prefix;
};
ChildState g_child;

struct Header {
    std::string task;
    std::string name;
    pid_t parent_pid = 0;
    bool daemon = true;
    bool persistent = false;
    msgpack::object args;
};

// The fields of a request frame (a map); false when the frame is no such map.
bool parse_request(std::string_view frame, msgpack::object_handle& handle, Header& request) {
    try {
        handle = msgpack::unpack(frame.data(), frame.size());
        if (handle.get().type != msgpack::type::MAP) return false;
        const auto& map = handle.get().via.map;
        for (std::uint32_t i = 0; i < map.size; ++i) {
            const auto key = map.ptr[i].key.as<std::string>();
            const auto& value = map.ptr[i].val;
            if (key == "task") request.task = value.as<std::string>();
            else if (key == "name") request.name = value.as<std::string>();
            else if (key == "parent_pid") request.parent_pid = value.as<pid_t>();
            else if (key == "daemon") request.daemon = value.as<bool>();
            else if (key == "persistent") request.persistent = value.as<bool>();
            else if (key == "args") request.args = value;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Runs one task to its terminal record. False when nothing can reach the parent any more.
bool run_task(const std::string& task, const msgpack::object& args, QPChannel& channel) {
    try {
        process_detail::TaskRunner runner;
        {
            auto& r = tasks();
            std::lock_guard lock(r.mutex);
            if (auto it = r.runners.find(task); it != r.runners.end()) runner = it->second;
        }
        if (!runner) throw LookupError("Unknown worker task: " + task);
        runner(args, channel);
        return true;
    } catch (const ChannelClosedError&) {
        // The parent stopped reading: nobody is left to tell.
        return false;
    } catch (const std::exception& e) {
        try {
            channel.exception(error_type_name(e), e.what(), traceback_of(e));
            return true;
        } catch (const std::exception&) {
        }
    } catch (...) {
        try {
            channel.exception("UnknownError", "an error that is not a std::exception",
                              current_stack_trace());
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// Request after request until the end of input. Each gets a token of its own over the shared
// eventfd: the cached "seen" of a cancelled request must not carry over (the parent clears the
// eventfd itself before the next request).
int serve_requests(channel_detail::FrameReader& reader, QPChannel& channel) {
    // Holds the inherited descriptor open while the per-request tokens come and go.
    const CancellationToken inherited = channel.cancellation_token;
    for (;;) {
        std::string_view frame;
        const auto status = reader.next(frame);
        if (status == channel_detail::ReadStatus::EndOfPipe) return 0;
        if (status != channel_detail::ReadStatus::Frame) return 1;
        msgpack::object_handle handle;
        Header request;
        if (!parse_request(frame, handle, request)) return 1;
        const int token_fd = ::fcntl(inherited.fd(), F_DUPFD_CLOEXEC, 0);
        if (token_fd < 0) return 1;
        channel.cancellation_token = CancellationToken::adopt_fd(token_fd);
        if (!run_task(request.task, request.args, channel)) return 0;
    }
}

int run_child(void (*register_tasks)()) {
    // Read the request before anything else can fail, so that a parent blocked on writing it
    // is released.
    channel_detail::FrameReader reader(kRequestFd);
    std::string_view frame;
    msgpack::object_handle handle;
    Header request;
    try {
        if (reader.next(frame) != channel_detail::ReadStatus::Frame) return 1;
    } catch (const std::exception&) {
        return 1;
    }
    if (!parse_request(frame, handle, request)) return 1;
    if (request.persistent) {
        ::fcntl(kRequestFd, F_SETFD, FD_CLOEXEC);
    } else {
        ::close(kRequestFd);
    }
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
    int code = 0;
    try {
        if (register_tasks) register_tasks();
    } catch (const std::exception& e) {
        // A one-shot child answers its task with the error; a persistent one has no request yet.
        if (request.persistent) return 1;
        try {
            channel.exception(error_type_name(e), e.what(), traceback_of(e));
        } catch (const std::exception&) {
        }
        g_child.channel = nullptr;
        return 0;
    }
    try {
        if (request.persistent) code = serve_requests(reader, channel);
        else run_task(request.task, request.args, channel);
    } catch (const std::exception&) {
        code = 1;
    }
    g_child.channel = nullptr;
    return code;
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

}  // namespace lexivore

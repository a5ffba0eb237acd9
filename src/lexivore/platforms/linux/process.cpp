/*
 * Starts child processes, exchanges data with them and collects their exit status. Both
 * run_process and spawn_detached start the child through spawn, which sets up descriptors, signals
 * and environment. run_process then feeds and drains three pipes in a poll loop and reaps the
 * child itself, while spawn_detached leaves that to the Reaper thread. A child should have one
 * reaper, because wait_for_exit reports status 0 for a child that is already gone. The language
 * chosen with set_child_process_lang is shared under a mutex and reaches children started without
 * an environment of their own.
 */
#include "lexivore/platforms/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lexivore/logger.h"

extern char** environ;

namespace lexivore::platforms {

namespace {

using Clock = std::chrono::steady_clock;

auto& log() {
    static auto logger = get_logger("platforms.process");
    return *logger;
}

// A descriptor closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // The source is emptied before the old descriptor is closed, so moving an object onto
        // itself keeps its descriptor.
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Gives a descriptor that polls readable when the process exits, or -1 where the kernel lacks the
// call; callers then fall back to timed checks.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The pointers refer into `strings`, which must outlive the result and stay unchanged. The closing
// null is the end mark that exec-style calls expect.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { ::posix_spawn_file_actions_init(&actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { ::posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attr); }
};

// Read end first, write end second. Close-on-exec keeps the ends out of children started at the
// same time by other threads; an inherited write end would hold back the end of file.
std::pair<Fd, Fd> make_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error("pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

// Collects the detached children we started, and only those.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* reaper = new Reaper;  // its thread lives as long as the process
        return *reaper;
    }

    // `pid` must be a child that nobody else waits for, as the thread may reap it at once. The
    // write wakes run(), whose current poll does not know the new child yet.
    void adopt(pid_t pid) {
        {
            std::lock_guard lock(mutex_);
            const int pidfd = pidfd_open(pid);
            if (pidfd >= 0) {
                ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
                watched_.emplace_back(pidfd, pid);
            } else {
                unwatched_.push_back(pid);
            }
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

private:
    Reaper() {
        // Non-blocking, so that reading the counter cannot stall the thread.
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) throw_os_error("eventfd");
        std::thread([this] { run(); }).detach();
    }

    void run() {
        set_current_thread_name("lexivore_process_reaper");
        ::pthread_setname_np(::pthread_self(), "lexivore_reaper");
        for (;;) {
            // Rebuilt each round with the wake descriptor at index 0 and the watched children from
            // index 1.
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            bool polling_by_timer;
            {
                std::lock_guard lock(mutex_);
                for (auto& [pidfd, pid] : watched_) fds.push_back({pidfd, POLLIN, 0});
                polling_by_timer = !unwatched_.empty();
            }
            // Children without a pidfd cannot wake the poll, so while there are some it returns
            // every 100 ms to check them.
            const int r = ::poll(fds.data(), fds.size(), polling_by_timer ? 100 : -1);
            if (r < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
            }
            // The lock was free during the poll, so adopt may have grown the list; entries are
            // therefore matched by descriptor, not by index. Descriptors are closed on this thread
            // alone, so a number from the snapshot still means the same child.
            std::lock_guard lock(mutex_);
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                for (auto it = watched_.begin(); it != watched_.end(); ++it) {
                    if (it->first != fds[i].fd) continue;
                    int status;
                    // 0 means still running. Both a reaped child and an error such as ECHILD end
                    // the watch.
                    if (::waitpid(it->second, &status, WNOHANG) != 0) {
                        ::close(it->first);
                        watched_.erase(it);
                    }
                    // Also needed because erase has invalidated the iterator.
                    break;
                }
            }
            for (auto it = unwatched_.begin(); it != unwatched_.end();) {
                int status;
                it = ::waitpid(*it, &status, WNOHANG) != 0 ? unwatched_.erase(it) : it + 1;
            }
        }
    }

    std::mutex mutex_;
    int wake_ = -1;
    std::vector<std::pair<int, pid_t>> watched_;  // pidfd, pid
    std::vector<pid_t> unwatched_;                // where pidfd_open is missing
};

std::string program_of(const std::vector<std::string>& argv) {
    return argv.empty() ? std::string() : argv.front();
}

struct ChildLang {
    std::mutex mutex;
    std::optional<std::string> lang;
};

ChildLang& child_lang() {
    static auto* value = new ChildLang;  // never destroyed: children may start during exit
    return *value;
}

// Returns a copy, so the lock is not held while the caller uses it.
std::optional<std::string> chosen_child_lang() {
    std::lock_guard lock(child_lang().mutex);
    return child_lang().lang;
}

}  // namespace

// Affects later starts; children already running keep their environment.
void set_child_process_lang(std::string lang) {
    std::lock_guard lock(child_lang().mutex);
    child_lang().lang = std::move(lang);
}

Environment current_environment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Splits at the first '=': "A=b=c" gives the name A and the value "b=c". Entries without
        // '=' are left out.
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    if (const auto lang = chosen_child_lang()) {
        // The variables that would outrank LANG go, so that the chosen language wins.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.erase(name);
        env["LANG"] = *lang;
    }
    return env;
}

// The new process must be reaped by the caller, through wait_for_exit or the Reaper. Throws when
// the arguments are invalid or the start fails.
pid_t spawn(const SpawnOptions& options) {
    if (options.argv.empty()) throw ValueError("spawn: empty argument vector");
    FileActions actions;
    // Sources are first copied above every target number, so that no dup2 overwrites a
    // descriptor that a later one still needs.
    std::vector<Fd> copies;
    bool given[3] = {false, false, false};
    int highest_target = 2;
    for (const auto& [source, target] : options.fds) {
        if (target < 0 || target >= 64) throw ValueError("spawn: child descriptor out of range");
        // Swapping 0 and 1 shows the need: direct dup2 calls would lose one of them, but with
        // copies at, say, 64 and 65 both are still there. The copies are close-on-exec and are
        // closed here when spawn returns.
        const int copy = ::fcntl(source, F_DUPFD_CLOEXEC, 64);
        if (copy < 0) throw_os_error("fcntl(F_DUPFD_CLOEXEC)");
        copies.emplace_back(copy);
        ::posix_spawn_file_actions_adddup2(&actions.actions, copy, target);
        if (target <= 2) given[target] = true;
        highest_target = std::max(highest_target, target);
    }
    // A standard stream that was not given is opened on /dev/null, so the child does not share
    // ours and no later open in it lands on 0, 1 or 2.
    for (int stream = 0; stream <= 2; ++stream) {
        if (!given[stream]) {
            ::posix_spawn_file_actions_addopen(&actions.actions, stream, "/dev/null",
                                               stream == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    ::posix_spawn_file_actions_addclosefrom_np(&actions.actions, highest_target + 1);

    SpawnAttributes attributes;
    // Blocked and ignored signals survive exec, so the child gets an empty mask and default
    // handling whatever this process has set.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    // The handling of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    ::posix_spawnattr_setsigmask(&attributes.attr, &empty);
    ::posix_spawnattr_setsigdefault(&attributes.attr, &all);
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        ::posix_spawnattr_setpgroup(&attributes.attr, 0);
    }
    ::posix_spawnattr_setflags(&attributes.attr, flags);

    std::vector<std::string> argv = options.argv;
    auto c_argv = c_strings(argv);
    std::vector<std::string> env_entries;
    std::vector<char*> c_env;
    char** envp = environ;
    std::optional<Environment> with_lang;
    // An environment passed by the caller is used as it is, without the chosen language. With
    // neither, the child gets `environ` directly.
    if (!options.env && chosen_child_lang()) with_lang = current_environment();
    if (const Environment* env = options.env ? options.env : with_lang ? &*with_lang : nullptr) {
        for (const auto& [name, value] : *env) env_entries.push_back(name + "=" + value);
        // Taken after the list is complete, since growing the vector could move the strings and
        // leave the pointers dangling.
        c_env = c_strings(env_entries);
        envp = c_env.data();
    }

    pid_t pid = -1;
    // `executable` replaces only the file to run; the child still sees argv.front() as its own
    // name.
    const std::string& program = options.executable.empty() ? argv.front() : options.executable;
    // A name without a slash is searched along PATH; one with a slash is used as a path.
    const bool search = program.find('/') == std::string::npos;
    const int err = search ? ::posix_spawnp(&pid, program.c_str(), &actions.actions,
                                            &attributes.attr, c_argv.data(), envp)
                           : ::posix_spawn(&pid, program.c_str(), &actions.actions,
                                           &attributes.attr, c_argv.data(), envp);
    if (err != 0) {
        throw OSError("Failed to start " + program + ": " + std::strerror(err), err);
    }
    return pid;
}

// Returns the raw wait status, or nothing when the time is up and the child still runs. Without a
// timeout it blocks and does return a status.
std::optional<int> wait_for_exit(pid_t pid, std::optional<std::chrono::milliseconds> timeout) {
    auto reap = [pid](int options) -> std::optional<int> {
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, options);
            if (r == pid) return status;
            if (r == 0) return std::nullopt;
            if (errno == EINTR) continue;
            // This value decodes as a normal exit with code 0.
            return 0;  // ECHILD: someone else reaped it
        }
    };
    if (!timeout) return reap(0);
    if (auto status = reap(WNOHANG)) return status;
    const auto deadline = Clock::now() + *timeout;
    Fd pidfd(pidfd_open(pid));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        // One last look, in case the child ended right at the deadline.
        if (left.count() <= 0) return reap(WNOHANG);
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            // `left` was cut to whole milliseconds, so one is added: 4.7 ms left becomes a wait of
            // 5, not 4.
            const int r = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
            if (r < 0 && errno != EINTR) return reap(0);
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        if (auto status = reap(WNOHANG)) return status;
    }
}

// No signal is sent before `grace` has passed, so a request to stop has to come from the caller.
// After SIGKILL the wait has no limit and yields a status, which makes the dereference valid.
int terminate_and_reap(pid_t pid, std::chrono::milliseconds grace) {
    if (auto status = wait_for_exit(pid, grace)) return *status;
    ::kill(pid, SIGKILL);
    return *wait_for_exit(pid);
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = ::strsignal(sig);
        return "killed by signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
    }
    return "wait status " + std::to_string(status);
}

// Exit code 3 gives 3, while death by signal 9 gives -9, so the sign tells the two apart.
int returncode_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Behaves like write, with a closed pipe showing up as EPIPE and no signal. Blocking SIGPIPE for
// this thread alone leaves the handling in the rest of the process as it was.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipe_only, previous, pending;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigpending(&pending);
    // A SIGPIPE that was pending before belongs to someone else and must not be consumed below.
    const bool was_pending = sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t n;
    do {
        n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    const int err = errno;
    if (n < 0 && err == EPIPE && !was_pending) {
        // Take the SIGPIPE this write raised for the thread, so it never arrives.
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The signal calls may have changed errno, and callers look at it after a failed write.
    errno = err;
    return n;
}

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_bytes,
                          std::optional<std::chrono::milliseconds> timeout,
                          const std::optional<Environment>& env) {
    auto [in_read, in_write] = make_pipe();
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    SpawnOptions options;
    options.argv = argv;
    options.fds = {{in_read.get(), 0}, {out_write.get(), 1}, {err_write.get(), 2}};
    options.env = env ? &*env : nullptr;
    options.new_process_group = true;  // so a time-out also ends what the program started
    const pid_t pid = spawn(options);
    // The child has its own copies by now. Holding the write ends open here would keep the reads
    // below from seeing the end of the output.
    in_read.reset();
    out_write.reset();
    err_write.reset();
    // With blocking pipes a large input could deadlock: we would wait for the child to read while
    // it waits for us to drain its output.
    for (int fd : {in_write.get(), out_read.get(), err_read.get()}) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // Closing at once gives the child an end of file on its input.
    if (stdin_bytes.empty()) in_write.reset();

    ProcessResult result;
    std::size_t written = 0;
    // A flag beside a plain time point: g++ 12 at -O1 takes an optional one for uninitialised.
    const bool has_deadline = timeout.has_value();
    const auto deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    bool timed_out = false;
    char buffer[65536];
    // Runs until all three pipes are closed. This can be before or after the child itself ends,
    // since its own children may hold the output open.
    while (in_write.get() >= 0 || out_read.get() >= 0 || err_read.get() >= 0) {
        std::vector<pollfd> fds;
        if (in_write.get() >= 0) fds.push_back({in_write.get(), POLLOUT, 0});
        if (out_read.get() >= 0) fds.push_back({out_read.get(), POLLIN, 0});
        if (err_read.get() >= 0) fds.push_back({err_read.get(), POLLIN, 0});
        int wait_ms = -1;
        if (has_deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left.count()) + 1;
        }
        const int r = ::poll(fds.data(), fds.size(), wait_ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::kill(-pid, SIGKILL);
            wait_for_exit(pid);
            throw_os_error("poll");
        }
        for (const auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == in_write.get()) {
                const ssize_t n = write_without_sigpipe(p.fd, stdin_bytes.data() + written,
                                                        stdin_bytes.size() - written);
                // A write may take only part of the data; the next one continues from `written`.
                if (n > 0) written += static_cast<std::size_t>(n);
                // A program that stops reading its input just gets no more of it.
                if ((n < 0 && errno != EAGAIN) || written == stdin_bytes.size()) in_write.reset();
                continue;
            }
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n > 0) {
                (p.fd == out_read.get() ? result.stdout_bytes : result.stderr_bytes)
                    .append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                (p.fd == out_read.get() ? out_read : err_read).reset();
            }
        }
    }
    // The pipes are closed but the child may still run, so it gets what is left of the time. With
    // nothing left, one check is still made.
    if (!timed_out && has_deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (auto status = wait_for_exit(pid, std::max(left, std::chrono::milliseconds(0)))) {
            result.returncode = returncode_of(*status);
            return result;
        }
        timed_out = true;
    }
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // Reaps the killed child so that no zombie remains.
        wait_for_exit(pid);
        log().warn("Process {} timed out after {} ms and was killed", program_of(argv),
                      timeout->count());
        throw TimeoutError("Command '" + program_of(argv) + "' timed out after " +
                               std::to_string(timeout->count()) + " ms",
                           ETIMEDOUT);
    }
    result.returncode = returncode_of(*wait_for_exit(pid));
    return result;
}

// The Reaper may collect the child at any moment, so the returned pid must not be waited for and
// may later belong to another process.
pid_t spawn_detached(const std::vector<std::string>& argv) {
    SpawnOptions options;
    options.argv = argv;
    options.new_session = true;
    const pid_t pid = spawn(options);
    Reaper::instance().adopt(pid);
    log().debug("Started detached process {} ({})", pid, program_of(argv));
    return pid;
}

}  // namespace lexivore::platforms

// Worker children: a child process of this same executable runs one named generator task and
// streams its items back to the parent.
//
//   inline constexpr WorkerTask<int(int)> kCountTo{"count-to"};
//   register_worker_task(kCountTo, &count_to);  // in the registration hook the child runs
//   QueueProcess proc(kCountTo(3), "counting");
//   for (int n : proc.iter_queue()) ...
//
// The child is started with kWorkerChildArgument as argv[1]; main() hands it to
// run_worker_child_if_requested() before anything else. The request travels on fd 3, records
// come back on fd 4, and the cancellation token is the eventfd on fd 5. The child's side lives
// in concurrency_process_child.cpp, the parent's in concurrency_process.cpp; a child that
// answers request after request is a PersistentWorker (concurrency_persistent_worker.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <msgpack.hpp>

#include "lexivore/concurrency/concurrency_channel.h"
#include "lexivore/concurrency/concurrency_errors.h"
#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/concurrency/concurrency_token.h"

namespace lexivore {

// The packed call of a task: its name and its arguments as one MessagePack array.
template <class Item>
struct TaskCall {
    std::string task;
    std::string packed_args;
};

template <class Signature>
struct WorkerTask;

// A task's name bound to its item and argument types, shared by the registration and the callers.
template <class Item, class... Args>
struct WorkerTask<Item(Args...)> {
    std::string_view name;

    TaskCall<Item> operator()(const Args&... args) const {
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, std::forward_as_tuple(args...));
        return {std::string(name), std::string(buffer.data(), buffer.size())};
    }
};

namespace process_detail {

// The descriptors a worker child gets: requests in, records out, the cancellation eventfd.
inline constexpr int kRequestFd = 3;
inline constexpr int kResultFd = 4;
inline constexpr int kTokenFd = 5;

// Runs a task in the child: unpacks the arguments, then feeds the channel.
using TaskRunner = std::function<void(const msgpack::object& args, QPChannel& channel)>;

void register_runner(std::string name, TaskRunner runner);

// The child's loop: push every item; after each, stop when cancellation was requested.
// `next` pushes the next item and returns false at the end; `close` ends the generator.
void drive(QPChannel& channel, const std::function<bool()>& next, const std::function<void()>& close);

template <class T>
struct is_generator : std::false_type {};
template <class T>
struct is_generator<Generator<T>> : std::true_type {};

class QueueProcessCore;

}  // namespace process_detail

// Registers the function that runs `task` in a worker child.
template <class Item, class... Args, class F>
void register_worker_task(const WorkerTask<Item(Args...)>& task, F function) {
    using Result = std::invoke_result_t<F&, Args&...>;
    static_assert(process_detail::is_generator<Result>::value,
                  "QueueProcess target should be a generator function.");
    static_assert(std::is_same_v<Result, Generator<Item>>, "the task's items have another type");
    process_detail::register_runner(
        std::string(task.name),
        [function = std::move(function)](const msgpack::object& packed, QPChannel& channel) mutable {
            std::tuple<std::decay_t<Args>...> args;
            try {
                packed.convert(args);
            } catch (const msgpack::type_error&) {
                throw TypeError("Bad arguments for a worker task");
            }
            // The arguments outlive the generator, which may hold references to them.
            Generator<Item> generator = std::apply(function, args);
            process_detail::drive(
                channel,
                [&] {
                    auto item = generator.next();
                    if (!item) return false;
                    channel.push(*item);
                    return true;
                },
                [&] { generator.close(); });
        });
}

// Call first thing in main(): in a worker child it runs the requested task and returns the exit
// code; otherwise it returns nothing. `register_tasks` runs in the child only, before the task
// is looked up.
std::optional<int> run_worker_child_if_requested(int argc, char** argv,
                                                 void (*register_tasks)() = nullptr);

// In a worker child: sends a line to the parent's log. Elsewhere: logs it at debug level.
void worker_log(std::string_view text);
// In a worker child: the token of the running task.
std::optional<CancellationToken> current_worker_cancellation_token();

// The names of the worker children still alive (for the log at exit).
std::vector<std::string> active_child_processes();

namespace process_detail {

// A worker child just started: its pid and this process's ends of its two pipes.
struct StartedChild {
    pid_t pid = -1;
    int request_fd = -1;  // write end of its fd 3
    int result_fd = -1;   // read end of its fd 4, non-blocking
};

// Starts a worker child named `name` with `token` as its fd 5, listed among the live children.
StartedChild start_worker_child(const std::string& name, const CancellationToken& token);
// Drops a child from the live children once it is reaped.
void forget_child(pid_t pid);

// The first frame on a child's fd 3: who it is and, for a one-shot child, its task. A persistent
// child (no task) then reads task frames until the end of its input.
std::string header_frame(const std::string& name, bool daemon, const std::string* task,
                         const std::string* packed_args);
// One request to a persistent child.
std::string task_frame(const std::string& task, const std::string& packed_args);
// Writes a whole frame; OSError (EPIPE included) when the child cannot take it.
void write_frame(int fd, const std::string& frame);

// Where the records of one answer stand while the parent reads them.
struct AnswerState {
    bool cancel_seen = false;
    std::optional<std::chrono::steady_clock::time_point> cancel_deadline;
};

// The next record of an answer other than a log line (those go to this process's log), or the
// end of the pipe, or TimedOut once a cancellation has waited `grace` without an answer.
channel_detail::ReadStatus read_record(QPChannel& channel, const std::string& name,
                                       std::chrono::milliseconds grace, AnswerState& state,
                                       QPChannel::Record& record);

// Raises the error a FAILED record describes, through the error-type registry.
[[noreturn]] void raise_failure(const msgpack::object& payload, const std::string& name);
// Logs and raises the end of a child that stopped before its answer ended (`how` it ended).
[[noreturn]] void raise_unexpected_end(const std::string& name, pid_t pid, const std::string& how);

// An item of a child's answer as the type the task yields; TypeError when it is another.
template <class Item>
Item unpack_item(const msgpack::object_handle& handle, const std::string& name) {
    try {
        return handle.get().template as<Item>();
    } catch (const msgpack::type_error&) {
        throw TypeError("Unexpected item from worker process " + name);
    }
}

// The untyped half of a QueueProcess: the child, its channel and their end.
class QueueProcessCore : public std::enable_shared_from_this<QueueProcessCore> {
public:
    QueueProcessCore(std::string task, std::string packed_args, std::string name, bool cancellable,
                     bool daemon);
    ~QueueProcessCore();

    // Starts the child; RuntimeError "Can only iterate process once." when it was started.
    void start();
    // The next item, or nothing once the sequence has ended; raises the child's error.
    std::optional<msgpack::object_handle> next_item();
    // Ends what is left: after the end of the sequence waits for the child; otherwise (the
    // consumer stopped early) cancels, closes the read end, waits a bounded time, then kills.
    void finish_iteration() noexcept;

    void cancel();
    bool is_cancelled() const;
    void set_done_callback(std::function<void()> callback);
    void close() noexcept;

    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }
    void set_grace_period(std::chrono::milliseconds grace) { grace_ = grace; }

private:
    void stop_child(bool early) noexcept;

    std::string task_;
    std::string packed_args_;
    std::string name_;
    bool cancellable_;
    bool daemon_;
    std::chrono::milliseconds grace_{3000};
    // Set from any thread; the channel holds a copy for the iterating thread.
    const CancellationToken token_;
    QPChannel channel_;
    std::function<void()> done_callback_;
    pid_t pid_ = -1;
    bool started_ = false;
    bool ended_ = false;  // a terminal record arrived (or the end was decided)
    bool reaped_ = true;
    AnswerState answer_;
};

// Ends the iteration when the consumer's loop ends, however it ends.
struct IterationGuard {
    std::shared_ptr<QueueProcessCore> core;
    ~IterationGuard() { core->finish_iteration(); }
};

}  // namespace process_detail

// A child process of this program running one generator task. Iterated once.
template <class Item>
class QueueProcess {
public:
    QueueProcess(TaskCall<Item> call, std::string name, bool cancellable = true, bool daemon = true)
        : core_(std::make_shared<process_detail::QueueProcessCore>(
              std::move(call.task), std::move(call.packed_args), std::move(name), cancellable,
              daemon)) {}

    // Starts the child on the first step and yields its items in order, blocking between them.
    Generator<Item> iter_queue() { return iterate(core_); }

    // Asks the child to stop after its next item; TypeError for an uncancellable process.
    void cancel() { core_->cancel(); }
    bool is_cancelled() const { return core_->is_cancelled(); }

    // Replaces the callback run in this process when the child reports completion.
    template <class F, class... Args>
    void add_done_callback(F&& callback, Args&&... args) {
        core_->set_done_callback(
            [callback = std::forward<F>(callback),
             bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                std::apply(callback, bound);
            });
    }

    // Iterates on the shared pool, calling `callback(item)` for each item.
    template <class F>
    Future<void> map(F callback) {
        return threaded_worker().submit([core = core_, callback = std::move(callback)]() mutable {
            auto items = iterate(core);
            for (auto& item : items) callback(item);
        });
    }

    // Ends the child if it still runs and closes the channel. From the iterating thread or
    // after the iteration; other threads use cancel().
    void close() { core_->close(); }

    const std::string& name() const { return core_->name(); }
    pid_t pid() const { return core_->pid(); }
    // How long the child gets to end by itself before it is killed (cancel, early stop, exit).
    void set_grace_period(std::chrono::milliseconds grace) { core_->set_grace_period(grace); }

private:
    static Generator<Item> iterate(std::shared_ptr<process_detail::QueueProcessCore> core) {
        core->start();
        process_detail::IterationGuard guard{core};
        while (auto handle = core->next_item()) {
            co_yield process_detail::unpack_item<Item>(*handle, core->name());
        }
    }

    std::shared_ptr<process_detail::QueueProcessCore> core_;
};

}  // namespace lexivore

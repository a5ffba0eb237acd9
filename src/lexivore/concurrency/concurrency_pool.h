// The shared pool of worker threads, its futures, and a repeating timer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore {

// Raised by Future::get() when the task was cancelled before it started.
LEXIVORE_DEFINE_ERROR(CancelledError, LexivoreError);

namespace concurrency_detail {

// The readable name of a callable's type, for log lines.
std::string callable_name(const std::type_info& type);

// Logs an error that escaped a done callback or a thread body; never throws.
void log_callback_error(const char* where, std::exception_ptr error) noexcept;

class FutureStateBase {
public:
    enum class Status { Pending, Running, Finished, Cancelled };

    // Pending -> Running; false when the task was cancelled first.
    bool set_running();
    // Pending -> Cancelled; true when the task is (now or already) cancelled.
    bool cancel();
    void set_exception(std::exception_ptr error);

    Status status() const;
    void wait() const;
    bool wait_for(std::chrono::nanoseconds timeout) const;
    std::exception_ptr exception() const;
    void add_done_callback(std::function<void()> callback);

protected:
    // Called with the value already stored; moves to Finished and runs the callbacks.
    void finish(Status final_status);
    void check_result() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Status status_ = Status::Pending;
    std::exception_ptr error_;
    std::vector<std::function<void()>> callbacks_;
};

template <class T>
class FutureState : public FutureStateBase {
public:
    template <class U>
    void set_value(U&& value) {
        {
            std::lock_guard lock(mutex_);
            value_.emplace(std::forward<U>(value));
        }
        finish(Status::Finished);
    }
    const T& get() const {
        check_result();
        return *value_;
    }

private:
    std::optional<T> value_;
};

template <>
class FutureState<void> : public FutureStateBase {
public:
    void set_value() { finish(Status::Finished); }
    void get() const { check_result(); }
};

}  // namespace concurrency_detail

// The result of a task on a pool: a value or an error, plus callbacks run once it is done.
template <class T>
class Future {
public:
    using State = concurrency_detail::FutureState<T>;
    using Status = concurrency_detail::FutureStateBase::Status;

    Future() = default;
    explicit Future(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // A future that is cancelled already (what a submission to a closed pool returns).
    static Future cancelled_future() {
        auto state = std::make_shared<State>();
        state->cancel();
        return Future(std::move(state));
    }

    bool valid() const { return state_ != nullptr; }
    bool done() const {
        auto s = state_->status();
        return s == Status::Finished || s == Status::Cancelled;
    }
    bool running() const { return state_->status() == Status::Running; }
    bool cancelled() const { return state_->status() == Status::Cancelled; }
    // Cancels a task that has not started; true when the task is cancelled.
    bool cancel() { return state_->cancel(); }

    void wait() const { state_->wait(); }
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        return state_->wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
    }
    // Waits; returns the value, throws the task's error, or CancelledError.
    decltype(auto) get() const {
        state_->wait();
        return state_->get();
    }
    // Waits; the task's error, or null.
    std::exception_ptr exception() const {
        state_->wait();
        return state_->exception();
    }
    // Runs `callback(*this)` once the future is done: at once (on this thread) when it is done
    // already, else on the thread that finishes or cancels it. Its errors are logged.
    void add_done_callback(std::function<void(const Future&)> callback) {
        Future self = *this;
        state_->add_done_callback([self, callback = std::move(callback)] { callback(self); });
    }

private:
    std::shared_ptr<State> state_;
};

// A fixed number of long-lived threads named "<prefix>_<n>" (n from 0) that run submitted tasks
// in order of submission.
class ThreadPool {
public:
    ThreadPool(std::size_t size, std::string name_prefix);
    // Cancels what has not started and waits for the running tasks.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues `function(args...)` with copies of the arguments. After shutdown the task is not
    // queued: "Failed to submit function" is logged and the future is cancelled already.
    template <class F, class... Args>
    auto submit(F&& function, Args&&... args)
        -> Future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
        using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
        auto state = std::make_shared<concurrency_detail::FutureState<R>>();
        auto run = [state, function = std::forward<F>(function),
                    bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
            if (!state->set_running()) return;
            try {
                if constexpr (std::is_void_v<R>) {
                    std::apply(function, std::move(bound));
                    state->set_value();
                } else {
                    state->set_value(std::apply(function, std::move(bound)));
                }
            } catch (...) {
                state->set_exception(std::current_exception());
            }
        };
        if (!enqueue(Job{std::move(run), [state] { state->cancel(); }})) {
            log_failed_submission(concurrency_detail::callable_name(typeid(F)));
            return Future<R>::cancelled_future();
        }
        return Future<R>(std::move(state));
    }

    // Stops taking tasks. `cancel_pending` cancels the tasks that have not started; `wait`
    // joins the threads (running tasks are never interrupted). A second call does nothing.
    void shutdown(bool wait = false, bool cancel_pending = true);
    bool is_shut_down() const;
    std::size_t size() const { return threads_.size(); }
    // After shutdown, for a pool that is never destroyed: its threads end on their own.
    void detach_threads();

private:
    struct Job {
        std::function<void()> run;
        std::function<void()> cancel;
    };
    bool enqueue(Job job);
    void worker_loop(std::size_t index);
    static void log_failed_submission(const std::string& function);

    std::string name_prefix_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Job> queue_;
    bool shut_down_ = false;
    std::vector<std::thread> threads_;
};

// The process-wide pool ("lexivore_threaded_worker_<n>"), created on first use, never destroyed.
ThreadPool& threaded_worker();

// Shuts the shared pool down without waiting, cancelling the tasks that have not started.
// Safe to call twice; never throws.
void shutdown_threaded_worker();

// Wraps `function` so that each call submits it, with copies of its arguments, to the shared pool
// and returns the future at once.
template <class F>
auto call_threaded(F function) {
    return [function = std::move(function)](auto&&... args) {
        return threaded_worker().submit(function, std::forward<decltype(args)>(args)...);
    };
}

// A thread that calls a function every `interval` seconds until cancelled. The time a call takes
// is not subtracted from the next wait; an error in a call is logged and the timer goes on.
class RepeatingTimer {
public:
    template <class F, class... Args>
    RepeatingTimer(double interval, F&& function, bool daemon = true, Args&&... args)
        : RepeatingTimer(interval,
                         [function = std::forward<F>(function),
                          bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
                             std::apply(function, bound);
                         },
                         concurrency_detail::callable_name(typeid(F)), daemon) {}
    // Cancels; a daemon timer's thread is left to end on its own, another one is joined.
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void start();
    void cancel();
    void stop() { cancel(); }
    bool finished() const;

private:
    struct State;
    RepeatingTimer(double interval, std::function<void()> call, std::string name, bool daemon);

    std::shared_ptr<State> state_;
    bool daemon_;
    std::thread thread_;
};

}  // namespace lexivore

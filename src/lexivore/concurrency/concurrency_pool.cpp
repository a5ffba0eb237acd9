/*
 * Runs submitted callables on a fixed set of threads, hands their outcome over through shared
 * future states, and repeats a callable on a timer thread. A job enters a mutex-guarded deque, a
 * worker takes it out and runs it with no lock held, and the job settles its own future state,
 * which wakes the waiters and then runs the done callbacks. Shutdown sets its flag under the
 * queue's mutex, so a job is either queued before it or refused. Errors that escape callbacks,
 * jobs or timer calls are logged, and the thread goes on.
 */
#include "lexivore/concurrency/concurrency_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

#include <boost/core/demangle.hpp>

#include "lexivore/logger.h"

namespace lexivore {

namespace {
auto& log() {
    static auto logger = get_logger("concurrency");
    return *logger;
}

// Linux keeps 15 bytes of a thread's name; the logical name (in log records) is the full one.
void name_current_thread(const std::string& name) {
    set_current_thread_name(name);
    // The tail is kept because it holds the thread's number: "lexivore_threaded_worker_12" becomes
    // "eaded_worker_12".
    std::string os_name = name.size() > 15 ? name.substr(name.size() - 15) : name;
    ::pthread_setname_np(::pthread_self(), os_name.c_str());
}
}  // namespace

namespace concurrency_detail {

std::string callable_name(const std::type_info& type) { return boost::core::demangle(type.name()); }

// Rethrowing is the way to reach the error's type and message. The inner handlers swallow a
// failing logger, since an exception leaving a noexcept function would end the process.
void log_callback_error(const char* where, std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            log_exception(log(), where, e);
        } catch (...) {
        }
    } catch (...) {
        try {
            log().error("{}: an error that is not a std::exception", where);
        } catch (...) {
        }
    }
}

// A false return makes the submitted wrapper skip its function, so a job whose future was
// cancelled while queued is still dequeued but does nothing.
bool FutureStateBase::set_running() {
    std::lock_guard lock(mutex_);
    if (status_ != Status::Pending) return false;
    status_ = Status::Running;
    return true;
}

bool FutureStateBase::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::Cancelled) return true;
        if (status_ != Status::Pending) return false;
    }
    finish(Status::Cancelled);
    return true;
}

void FutureStateBase::set_exception(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    // The block above has released the mutex, which finish() locks again; it is not recursive.
    finish(Status::Finished);
}

// The callbacks are swapped out in the same locked step that sets the final status, then run
// without the lock, so a callback may query this state or add another callback without
// deadlocking. One that throws does not keep the rest from running.
void FutureStateBase::finish(Status final_status) {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        status_ = final_status;
        callbacks.swap(callbacks_);
    }
    changed_.notify_all();
    for (auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
            log_callback_error("Error in a future's done callback", std::current_exception());
        }
    }
}

FutureStateBase::Status FutureStateBase::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void FutureStateBase::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return status_ == Status::Finished || status_ == Status::Cancelled; });
}

bool FutureStateBase::wait_for(std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] {
        return status_ == Status::Finished || status_ == Status::Cancelled;
    });
}

// Null for a cancelled task as well as for one that succeeded; the status tells them apart.
std::exception_ptr FutureStateBase::exception() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// Status check and push share one lock with the swap in finish(), so a callback is either in the
// list that finish() takes or sees the final status and runs here; none is lost between the two.
void FutureStateBase::add_done_callback(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::Finished && status_ != Status::Cancelled) {
            callbacks_.push_back(std::move(callback));
            return;
        }
    }
    try {
        callback();
    } catch (...) {
        log_callback_error("Error in a future's done callback", std::current_exception());
    }
}

void FutureStateBase::check_result() const {
    std::lock_guard lock(mutex_);
    if (status_ == Status::Cancelled) throw CancelledError("The task was cancelled.");
    if (error_) std::rethrow_exception(error_);
}

}  // namespace concurrency_detail

ThreadPool::ThreadPool(std::size_t size, std::string name_prefix)
    : name_prefix_(std::move(name_prefix)) {
    // The threads start while the constructor is still running. That works because threads_ is
    // declared last, so the mutex, queue and flag they use already exist.
    threads_.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        threads_.emplace_back([this, i] { worker_loop(i); });
    }
}

ThreadPool::~ThreadPool() {
    shutdown(false, true);
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

bool ThreadPool::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return false;
        queue_.push_back(std::move(job));
    }
    available_.notify_one();
    return true;
}

void ThreadPool::worker_loop(std::size_t index) {
    name_current_thread(name_prefix_ + "_" + std::to_string(index));
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            available_.wait(lock, [this] { return shut_down_ || !queue_.empty(); });
            // Shutdown alone does not end a worker: jobs left by shutdown with cancel_pending
            // false are run first, and the thread leaves once the queue is empty.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job.run();
        } catch (...) {
            concurrency_detail::log_callback_error("Error in a pool task", std::current_exception());
        }
    }
}

void ThreadPool::shutdown(bool wait, bool cancel_pending) {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        if (cancel_pending) dropped.swap(queue_);
    }
    available_.notify_all();
    // Cancelling runs done callbacks, which may call submit() on this pool, so it happens after
    // the queue's mutex is released.
    for (auto& job : dropped) {
        try {
            job.cancel();
        } catch (...) {
            concurrency_detail::log_callback_error("Error cancelling a pool task",
                                                   std::current_exception());
        }
    }
    if (wait) {
        for (auto& thread : threads_) {
            // A task may shut down its own pool; its thread is skipped because a thread cannot
            // join itself.
            if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
        }
    }
}

void ThreadPool::detach_threads() {
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

bool ThreadPool::is_shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
}

void ThreadPool::log_failed_submission(const std::string& function) {
    log().debug("Failed to submit function {}", function);
}

ThreadPool& threaded_worker() {
    static ThreadPool* pool = [] {
        // hardware_concurrency() may return 0, which counts as 1 and gives 5 threads; 8 processors
        // give 12, and 28 or more give 32.
        const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
        return new ThreadPool(std::min<std::size_t>(32, cpus + 4), "lexivore_threaded_worker");
    }();
    return *pool;
}

void shutdown_threaded_worker() {
    static std::atomic<bool> done{false};
    try {
        if (done.exchange(true)) return;
        log().debug("Canceling  background tasks.");
        threaded_worker().shutdown(false, true);
        threaded_worker().detach_threads();
    } catch (...) {
        concurrency_detail::log_callback_error("Failed to shut the worker pool down",
                                               std::current_exception());
    }
}

// Shared by the timer object and its thread. The mutex guards finished; the other settings are
// filled in before the thread starts.
struct RepeatingTimer::State {
    std::chrono::duration<double> interval;
    std::function<void()> call;
    std::string name;
    std::mutex mutex;
    std::condition_variable woken;
    bool finished = false;
};

RepeatingTimer::RepeatingTimer(double interval, std::function<void()> call, std::string name,
                               bool daemon)
    : state_(std::make_shared<State>()), daemon_(daemon) {
    state_->interval = std::chrono::duration<double>(static_cast<double>(interval));
    state_->call = std::move(call);
    state_->name = std::move(name);
}

RepeatingTimer::~RepeatingTimer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
    }
    state_->woken.notify_all();
    if (thread_.joinable()) {
        // The last case arises when the timer is destroyed from inside its own call, where a join
        // would wait for itself.
        if (daemon_ || thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

void RepeatingTimer::start() {
    if (thread_.joinable()) throw RuntimeError("threads can only be started once");
    // The thread holds the state, so it may outlive a daemon timer object.
    thread_ = std::thread([state = state_] {
        std::unique_lock lock(state->mutex);
        while (!state->finished) {
            // The wait comes first, so the first call happens one interval after start(). A cancel
            // ends the wait at once.
            state->woken.wait_for(lock, state->interval, [&] { return state->finished; });
            if (state->finished) break;
            // Unlocked during the call, so the function may itself cancel the timer and other
            // threads need not wait for it.
            lock.unlock();
            try {
                state->call();
            } catch (...) {
                concurrency_detail::log_callback_error(
                    ("Execution failed. Function: " + state->name).c_str(), std::current_exception());
            }
            lock.lock();
        }
    });
}

void RepeatingTimer::cancel() {
    log().debug("Stopping repeater for {}", state_->name);
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
    }
    state_->woken.notify_all();
}

// True as soon as cancel() was called, even while a last call is still running.
bool RepeatingTimer::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

}  // namespace lexivore

// Threads within one process: generators, futures, the pool, tokens and the repeating timer.
// (Worker children are tested by the workers test program.)
#include "lexivore/concurrency/concurrency.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace lexivore {
namespace {

using namespace std::chrono_literals;

// The coroutine body runs piece by piece as values are asked for. The flag object lives in the
// coroutine frame, so its destructor sets *cleaned whether the loop ends by itself or the
// suspended frame is destroyed early. The bool must outlive the generator.
Generator<int> numbers(int n, bool* cleaned) {
    struct Flag {
        bool* flag;
        ~Flag() { *flag = true; }
    } flag{cleaned};
    for (int i = 0; i < n; ++i) co_yield i;
}

// Yields one good value before it fails, so a test can tell a value from the error that follows
// it.
Generator<std::string> failing_after_one() {
    co_yield std::string("one");
    throw ValueError("broken");
}

TEST(Generator, YieldsLazilyAndCleansUpWhenClosedEarly) {
    bool cleaned = false;
    std::vector<int> seen;
    for (int n : numbers(3, &cleaned)) seen.push_back(n);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(cleaned);

    // 1000 values are on offer and two are taken, so the body is suspended inside its loop when
    // close() is called.
    cleaned = false;
    auto gen = numbers(1000, &cleaned);
    EXPECT_EQ(gen.next(), 0);
    EXPECT_EQ(gen.next(), 1);
    EXPECT_FALSE(cleaned);
    gen.close();
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(gen.next(), std::nullopt);

    auto bad = failing_after_one();
    EXPECT_EQ(bad.next(), "one");
    // The error surfaces in the next() call that resumed the body. After it the generator counts
    // as ended and gives nullopt, the same as after close().
    EXPECT_THROW(bad.next(), ValueError);
    EXPECT_EQ(bad.next(), std::nullopt);
}

TEST(ThreadPool, RunsTasksOnNamedThreadsAndCarriesResultsAndErrors) {
    ThreadPool pool(2, "lexivore_threaded_worker");
    auto name = pool.submit([] {
        // Linux limits a thread name to 16 bytes with its terminator, and the pool prefix with its
        // underscore has 25 characters. The full name is therefore checked through
        // current_thread_name() and the system's copy is just appended.
        char os_name[16] = {};
        ::pthread_getname_np(::pthread_self(), os_name, sizeof os_name);
        return current_thread_name() + "|" + os_name;
    });
    const std::string names = name.get();
    EXPECT_EQ(names.rfind("lexivore_threaded_worker_", 0), 0u) << names;
    EXPECT_NE(names.find('|'), std::string::npos);

    // The arguments travel with the task: 2 plus the length of "abc" gives 5.
    auto sum = pool.submit([](int a, const std::string& b) { return a + static_cast<int>(b.size()); }, 2,
                           std::string("abc"));
    EXPECT_EQ(sum.get(), 5);

    auto failing = pool.submit([] { throw KeyError("missing"); });
    EXPECT_THROW(failing.get(), KeyError);
    EXPECT_NE(failing.exception(), nullptr);
}

TEST(Future, DoneCallbacksRunOnceWhetherAddedBeforeOrAfter) {
    ThreadPool pool(1, "pool");
    // Holds the single worker inside the task, so the future is certain to be unfinished while the
    // first callbacks are added.
    std::latch release(1);
    auto future = pool.submit([&release] {
        release.wait();
        return 7;
    });
    std::atomic<int> before{0}, after{0};
    std::latch callbacks_ran(1);
    // A callback that throws is logged and does not stop the others.
    future.add_done_callback([](const Future<int>&) { throw RuntimeError("callback fault"); });
    // Added after the throwing callback. If that error stopped the rest, this latch would not open
    // and the wait below would hang.
    future.add_done_callback([&](const Future<int>& f) {
        before += f.get();
        callbacks_ran.count_down();
    });
    EXPECT_FALSE(future.done());
    release.count_down();
    callbacks_ran.wait();
    // Added once done: runs at once, on this thread.
    future.add_done_callback([&](const Future<int>& f) { after += f.get(); });
    EXPECT_EQ(before, 7);
    EXPECT_EQ(after, 7);
    EXPECT_TRUE(future.done());
    EXPECT_FALSE(future.cancelled());
}

TEST(ThreadPool, ShutdownCancelsPendingTasksAndRefusesNewOnes) {
    testing::LogCapture capture("concurrency");
    ThreadPool pool(1, "pool");
    // Once started opens, the only worker is busy, so the three tasks submitted next must stay in
    // the queue.
    std::latch started(1), release(1);
    std::atomic<bool> pending_ran{false};
    auto running = pool.submit([&] {
        started.count_down();
        release.wait();
        return 1;
    });
    started.wait();
    std::vector<Future<void>> pending;
    std::atomic<int> cancelled_callbacks{0};
    for (int i = 0; i < 3; ++i) {
        pending.push_back(pool.submit([&] { pending_ran = true; }));
        pending.back().add_done_callback([&](const Future<void>& f) {
            if (f.cancelled()) ++cancelled_callbacks;
        });
    }
    // Must return while the running task is still blocked, because release opens further down;
    // waiting for that task here would deadlock.
    pool.shutdown();
    pool.shutdown();  // a second call does nothing more
    for (auto& f : pending) {
        EXPECT_TRUE(f.cancelled());
        EXPECT_THROW(f.get(), CancelledError);
    }
    EXPECT_EQ(cancelled_callbacks, 3);

    // A refused task gives an already cancelled future and a log entry, not an exception from
    // submit().
    auto late = pool.submit([] { return 2; });
    EXPECT_TRUE(late.cancelled());
    EXPECT_TRUE(capture.contains("Failed to submit function")) << capture.text();

    // The running task is not interrupted.
    release.count_down();
    // Also waits until the task has finished with the latches. They are declared after the pool
    // and so are destroyed before it.
    EXPECT_EQ(running.get(), 1);
    EXPECT_FALSE(pending_ran);
}

TEST(CallThreaded, SubmitsToTheSharedPoolWithCopiedArguments) {
    auto describe = call_threaded([](std::string text, int n) { return text + std::to_string(n); });
    std::string text = "page ";
    auto future = describe(text, 3);
    // The change comes after the call, so a task holding a reference could see "changed".
    text = "changed";
    EXPECT_EQ(future.get(), "page 3");
}

TEST(CancellationToken, CopiesShareOneFlagAcrossThreads) {
    CancellationToken token;
    CancellationToken copy = token;
    EXPECT_FALSE(copy.is_cancellation_requested());
    std::thread([token] { token.request_cancellation(); }).join();
    EXPECT_TRUE(copy.is_cancellation_requested());
    token.request_cancellation();  // setting twice is harmless
    EXPECT_TRUE(token.is_cancellation_requested());
}

TEST(RepeatingTimer, RepeatsUntilCancelledAndSurvivesErrors) {
    testing::LogCapture capture("concurrency");
    std::atomic<int> calls{0};
    // The calls bring the count to 1, then 2, where one throws. Reaching 4 proves that the timer
    // went on after the error.
    RepeatingTimer timer(0.01, [&calls](int step) {
        calls += step;
        if (calls == 2) throw RuntimeError("one bad call");
    }, true, 1);
    timer.start();
    // Waits at most 500 times 5 ms, about 2.5 seconds, so a timer that stops early fails the test
    // and does not hang it.
    for (int i = 0; i < 500 && calls < 4; ++i) std::this_thread::sleep_for(5ms);
    timer.cancel();
    EXPECT_TRUE(timer.finished());
    EXPECT_GE(calls, 4);
    const int at_stop = calls;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(calls, at_stop + 1);  // at most a call already under way
    EXPECT_TRUE(capture.contains("Execution failed. Function: ")) << capture.text();
    EXPECT_TRUE(capture.contains("Stopping repeater for ")) << capture.text();
}

}  // namespace
}  // namespace lexivore

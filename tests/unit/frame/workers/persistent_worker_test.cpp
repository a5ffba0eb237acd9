// Persistent worker children of the test program: one child answers request after request.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lexivore/concurrency/concurrency.h"
#include "support/log_capture.h"
#include "test_tasks.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;

TEST(PersistentWorker, AnswersRequestAfterRequestFromOneChild) {
    // Kept outside the block so that the child can still be looked up after the worker's
    // destructor has run.
    pid_t pid = -1;
    {
        PersistentWorker worker("bookshelf-worker");
        pid = worker.pid();
        // The task answers with the pid of the process it runs in. The same value here and after
        // two other requests shows that no new child was started in between.
        EXPECT_EQ(drain(worker.request(kOwnPid())), std::vector<int>{pid});
        EXPECT_EQ(drain(worker.request(kCount(3, 0, ""))), (std::vector<int>{0, 1, 2}));
        const auto hits = drain(worker.request(kEcho("again")));
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_EQ(hits[1].text, "againagain");
        EXPECT_EQ(drain(worker.request(kOwnPid())), std::vector<int>{pid});
        EXPECT_EQ(active_child_processes(), std::vector<std::string>{"bookshelf-worker"});

        // One request at a time: a second one waits for the first to end.
        auto first = worker.request(kCount(2, 0, ""));
        // Taking one item leaves this request open with 1 still to come, so the worker is busy
        // when the next request arrives.
        EXPECT_EQ(first.next(), 0);
        EXPECT_THROW(drain(worker.request(kOwnPid())), RuntimeError);
        // The refused request must not disturb the open one, which still delivers its remaining
        // item.
        EXPECT_EQ(drain(std::move(first)), std::vector<int>{1});
        EXPECT_TRUE(worker.is_running());
    }
    EXPECT_TRUE(has_ended(pid));
    EXPECT_TRUE(active_child_processes().empty());
}

TEST(PersistentWorker, AnErrorFailsOnlyItsOwnRequest) {
    PersistentWorker worker("failing-worker");
    const pid_t pid = worker.pid();
    std::vector<int> items;
    try {
        // The task gives item 0 and then fails. Items received before an error are kept, and the
        // error surfaces from the loop that reads them.
        for (int item : worker.request(kFailAfter(1, "TestTaskError"))) items.push_back(item);
        ADD_FAILURE() << "no error raised";
    } catch (const TestTaskError& e) {
        EXPECT_STREQ(e.what(), "the task failed");
    }
    EXPECT_EQ(items, std::vector<int>{0});
    // An error name with no matching type on this side arrives as RemoteError instead of being
    // lost.
    EXPECT_THROW(drain(worker.request(kFailAfter(0, "UnregisteredError"))), RemoteError);
    constexpr WorkerTask<int()> missing{"test.no-such-task"};
    EXPECT_THROW(drain(worker.request(missing())), LookupError);
    // The same pid after three failed requests shows that the child survived them and was not
    // replaced.
    EXPECT_EQ(drain(worker.request(kOwnPid())), std::vector<int>{pid});
}

TEST(PersistentWorker, AStoppedOrCancelledRequestLeavesTheChildForTheNext) {
    PersistentWorker worker("stopping-worker");
    const pid_t pid = worker.pid();
    {
        int seen = 0;
        for ([[maybe_unused]] int item : worker.request(kFlood())) {
            // Leaving the loop destroys the generator while the child is still sending. What is
            // left of this stream must not turn up in the answer to the next request.
            if (++seen == 10) break;
        }
    }
    std::vector<int> items;
    for (int item : worker.request(kCount(1000, 5, ""))) {
        items.push_back(item);
        if (items.size() == 1) worker.cancel();
    }
    // A second item may already be on its way when cancel() is called, so two are accepted out of
    // the 1000 asked for.
    EXPECT_LE(items.size(), 2u);
    // The cancellation ended with its request: the next one runs to its end.
    EXPECT_EQ(drain(worker.request(kCount(3, 0, ""))), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(drain(worker.request(kOwnPid())), std::vector<int>{pid});
}

TEST(PersistentWorker, TheEndOfItsInputEndsTheChild) {
    // Set up before the worker so that it still records when the worker's destructor ends the
    // child.
    LogCapture capture("concurrency");
    pid_t pid = -1;
    {
        PersistentWorker worker("idle-worker");
        pid = worker.pid();
        // Finishing a request first makes sure the child is up and idle, waiting for input, when
        // the worker goes away.
        drain(worker.request(kOwnPid()));
    }
    EXPECT_TRUE(has_ended(pid));
    // It left by itself, not killed after the grace period.
    EXPECT_TRUE(capture.contains("Worker process idle-worker (pid " + std::to_string(pid) +
                                 ") ended: exit code 0"))
        << capture.text();
}

TEST(PersistentWorker, AChildThatDiesFailsTheRequestInFlightAndTheNext) {
    struct Case {
        const char* what;
        bool killed_from_outside;
    };
    for (const Case c : {Case{"kill -9 from outside", true}, Case{"SIGSEGV in the task", false}}) {
        SCOPED_TRACE(c.what);
        PersistentWorker worker("doomed-worker");
        // A request that succeeds first shows that the child was working, so the later failure
        // comes from its death and not from a bad start.
        EXPECT_EQ(drain(worker.request(kCount(1, 0, ""))), std::vector<int>{0});
        std::vector<int> items;
        try {
            if (c.killed_from_outside) {
                for (int item : worker.request(kHang(2))) {
                    items.push_back(item);
                    // The task sends two items and then hangs, so killing it at the second gives
                    // the same items, 0 and 1, as the crash case.
                    if (items.size() == 2) ::kill(worker.pid(), SIGKILL);
                }
            } else {
                for (int item : worker.request(kCrash(2, SIGSEGV))) items.push_back(item);
            }
            ADD_FAILURE() << "no error raised";
        } catch (const WorkerProcessError& e) {
            EXPECT_NE(std::string(e.what()).find("worker process ended unexpectedly"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(items, (std::vector<int>{0, 1}));
        EXPECT_FALSE(worker.is_running());
        EXPECT_TRUE(has_ended(worker.pid()));
        // A dead child is not replaced: a later request fails with the same error type as the one
        // in flight.
        EXPECT_THROW(drain(worker.request(kOwnPid())), WorkerProcessError);
    }
    EXPECT_TRUE(active_child_processes().empty());
}

TEST(PersistentWorker, AHungRequestThatIsStoppedKillsTheChild) {
    PersistentWorker worker("hung-worker");
    // The child will not react to being stopped, so this test waits out the whole grace period; a
    // short one keeps it quick.
    worker.set_grace_period(200ms);
    for ([[maybe_unused]] int item : worker.request(kHang(1))) {
        // Past its one look at the token after the item, the child never looks again.
        std::this_thread::sleep_for(100ms);
        // Dropping the generator asks the child to stop. It does not answer within 200 ms, so it
        // is killed, and the worker is unusable from then on.
        break;
    }
    EXPECT_FALSE(worker.is_running());
    EXPECT_TRUE(has_ended(worker.pid()));
    EXPECT_THROW(drain(worker.request(kOwnPid())), WorkerProcessError);
}

}  // namespace
}  // namespace lexivore::testing

// Worker children of the test program itself, running the tasks of test_tasks.cpp.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "lexivore/concurrency/concurrency.h"
#include "support/test_env.h"
#include "test_tasks.h"

namespace lexivore::testing {
namespace {

using namespace std::chrono_literals;

// Polls every 10 ms and looks at the process before the clock, so one that has already ended
// counts even with a limit of zero. It suits processes that are not children of this one and so
// cannot be waited for.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(QueueProcess, StreamsItemsInOrderAndRunsTheDoneCallbackOnce) {
    QueueProcess proc(kCount(3, 0, ""), "document-search");
    int done = 0;
    // The 1 is passed on to the callback as step, so done adds up the calls and a second run would
    // show as 2.
    proc.add_done_callback([&done](int step) { done += step; }, 1);
    std::vector<int> items;
    std::vector<std::string> live_during;
    for (int item : proc.iter_queue()) {
        items.push_back(item);
        // Sampled inside the loop, while the child is still listed; after the loop the list has to
        // be empty.
        if (live_during.empty()) live_during = active_child_processes();
    }
    EXPECT_EQ(items, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(done, 1);
    EXPECT_NE(std::find(live_during.begin(), live_during.end(), "document-search"), live_during.end());
    EXPECT_TRUE(active_child_processes().empty());
    EXPECT_TRUE(has_ended(proc.pid()));
}

TEST(QueueProcess, CarriesStructItemsAndRemoteLogLines) {
    LogCapture capture("concurrency");
    // Multi-byte UTF-8 and quotes have to survive two routes: as a field of a struct item and as
    // part of a log line.
    const std::string text = "h\xc3\xa9llo w\xc3\xb6rld \xe2\x9c\x93 \"quoted\"";
    QueueProcess proc(kEcho(text), "echo");
    const auto hits = drain(proc.iter_queue());
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].page, 1);
    EXPECT_EQ(hits[0].text, text);
    EXPECT_EQ(hits[1].text, text + text);
    // What the child logs is logged again here, with the child's pid in front of the text.
    EXPECT_TRUE(capture.contains("REMOTE PROCESS: PID: " + std::to_string(proc.pid()) + "; " + text))
        << capture.text();
}

// type is both the error the task is told to raise and the name expected back, and items_before is
// how many items must arrive ahead of it.
struct FailureCase {
    int items_before;
    const char* type;
    const char* message;
};

TEST(QueueProcess, ReraisesTheChildsErrorAsItsOwnType) {
    const FailureCase cases[] = {
        {0, "KeyError", "no such key"},
        {1, "TestTaskError", "the task failed"},
        {1, "UnregisteredError", "unknown here"},
        {0, "std::out_of_range", "index out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Made anew for each case, so that records of an earlier failure cannot satisfy the checks
        // below.
        LogCapture capture("concurrency");
        QueueProcess proc(kFailAfter(c.items_before, c.type), "failing");
        std::vector<int> items;
        try {
            for (int item : proc.iter_queue()) items.push_back(item);
            ADD_FAILURE() << "no error raised";
        } catch (const KeyError& e) {
            // Each handler compares c.type as well, so an error that arrives as the wrong one of
            // these types fails the test. {1, "UnregisteredError"}, for example, gives item 0 and
            // must then land in the RemoteError handler with its name kept.
            EXPECT_STREQ(c.type, "KeyError");
            EXPECT_STREQ(e.what(), c.message);
        } catch (const TestTaskError& e) {
            EXPECT_STREQ(c.type, "TestTaskError");
            EXPECT_STREQ(e.what(), c.message);
        } catch (const RemoteError& e) {
            EXPECT_EQ(e.remote_type(), c.type);
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(static_cast<int>(items.size()), c.items_before);
        EXPECT_TRUE(capture.contains("failing")) << capture.text();
        EXPECT_TRUE(capture.contains("Traceback:")) << capture.text();
    }
}

TEST(QueueProcess, UnknownTaskIsALookupError) {
    constexpr WorkerTask<int()> missing{"test.no-such-task"};
    // Construction stands outside the EXPECT_THROW: the unknown name has to surface when the queue
    // is read.
    QueueProcess proc(missing(), "missing");
    EXPECT_THROW(drain(proc.iter_queue()), LookupError);
}

TEST(QueueProcess, CancelAfterTheFirstItemEndsQuietlyAndRunsTheGeneratorsCleanUp) {
    const auto marker = make_temp_dir("cancel") / "cleaned";
    QueueProcess proc(kCount(1000, 20, marker.string()), "document-export");
    bool done = false;
    proc.add_done_callback([&done] { done = true; });
    std::vector<int> items;
    for (int item : proc.iter_queue()) {
        items.push_back(item);
        // Cancelling from inside the loop that reads the items must end that loop without an
        // exception; one more item may already be under way.
        if (items.size() == 1) proc.cancel();
    }
    EXPECT_TRUE(proc.is_cancelled());
    EXPECT_GE(items.size(), 1u);
    EXPECT_LE(items.size(), 2u);
    // Done callbacks belong to a run that completes, and a cancelled one does not count as such.
    EXPECT_FALSE(done);
    // Read without polling, so the child's clean-up must have finished by the time the loop above
    // ends.
    EXPECT_EQ(read_file(marker), "cleaned");
}

TEST(QueueProcess, UncancellableAndSecondIterationAreRefused) {
    QueueProcess fixed(kCount(1, 0, ""), "fixed", /*cancellable=*/false);
    try {
        fixed.cancel();
        ADD_FAILURE() << "cancel accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Uncancellable operation");
    }
    // A refused cancel must not leave the process marked as cancelled.
    EXPECT_FALSE(fixed.is_cancelled());

    QueueProcess proc(kCount(3, 0, ""), "twice");
    auto first = proc.iter_queue();
    // One item is taken so that the first iteration is under way when the second is tried. It must
    // go on afterwards and deliver 1 and 2.
    EXPECT_EQ(first.next(), 0);
    try {
        drain(proc.iter_queue());
        ADD_FAILURE() << "second iteration accepted";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Can only iterate process once.");
    }
    EXPECT_EQ(drain(std::move(first)), (std::vector<int>{1, 2}));
}

TEST(QueueProcess, AChildThatDiesMidStreamIsAnErrorNotAHang) {
    struct Case {
        const char* what;
        int signal_number;
        bool killed_by_parent;
    };
    // The three cases differ in who ends the child and by which signal; the number must appear in
    // the error text, such as "signal 9" for SIGKILL.
    for (const Case c : {Case{"SIGSEGV", SIGSEGV, false}, Case{"SIGKILL in the child", SIGKILL, false},
                         Case{"kill -9 from outside", SIGKILL, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<int> items;
        try {
            if (c.killed_by_parent) {
                QueueProcess proc(kHang(2), "doomed");
                for (int item : proc.iter_queue()) {
                    items.push_back(item);
                    // After its second item this child hangs and sends nothing more, so the parent
                    // can only learn of its death from the process ending.
                    if (items.size() == 2) ::kill(proc.pid(), SIGKILL);
                }
            } else {
                QueueProcess proc(kCrash(2, c.signal_number), "crashing");
                for (int item : proc.iter_queue()) items.push_back(item);
            }
            ADD_FAILURE() << "no error raised";
        } catch (const WorkerProcessError& e) {
            EXPECT_NE(std::string(e.what()).find("worker process ended unexpectedly"), std::string::npos);
            EXPECT_NE(std::string(e.what()).find("signal " + std::to_string(c.signal_number)),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(items, (std::vector<int>{0, 1}));
    }
}

TEST(QueueProcess, ItemsLargerThanThePipeBufferArriveWhole) {
    // 1 MiB and 8 MiB, both far above the default capacity of a Linux pipe, so each item crosses
    // in many partial reads and writes.
    for (const int size : {1 << 20, 8 << 20}) {
        QueueProcess proc(kBigItems(size, 3), "big");
        int index = 0;
        for (const auto& item : proc.iter_queue()) {
            ASSERT_EQ(item.size(), static_cast<std::size_t>(size));
            bool same = true;
            for (std::size_t j = 0; j < item.size(); ++j) {
                // The expected byte depends on position and item: for j = 10 in item 1 it is (310
                // + 1) & 0xff = 55. A shifted, swapped or repeated block would therefore show.
                same = same && item[j] == static_cast<char>((j * 31 + index) & 0xff);
            }
            EXPECT_TRUE(same) << "item " << index << " of " << size;
            ++index;
        }
        EXPECT_EQ(index, 3);
    }
}

TEST(QueueProcess, TheTokenReachesTheChild) {
    QueueProcess proc(kWaitForCancel(), "waiting");
    // This thread blocks reading the queue, so the cancel has to come from another one while the
    // read is in progress.
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        proc.cancel();
    });
    // The child's item comes after the cancel and is still delivered: cancelling does not cut off
    // what the child sends as it finishes.
    const auto items = drain(proc.iter_queue());
    canceller.join();
    EXPECT_EQ(items, (std::vector<std::string>{"saw-cancel"}));
}

TEST(QueueProcess, CancelEndsAHungChildAfterTheGracePeriod) {
    QueueProcess proc(kHang(1), "hung");
    proc.set_grace_period(200ms);
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        proc.cancel();
    });
    // The child gives item 0 and hangs. The cancel comes at about 100 ms and the kill 200 ms
    // later, and because the end was asked for, it is not reported as a WorkerProcessError.
    const auto items = drain(proc.iter_queue());
    canceller.join();
    EXPECT_EQ(items, (std::vector<int>{0}));
    EXPECT_TRUE(has_ended(proc.pid()));
}

TEST(QueueProcess, StoppingEarlyEndsTheChild) {
    // A child that floods the pipe, and one that hangs and never writes again.
    for (const bool flooding : {true, false}) {
        SCOPED_TRACE(flooding ? "flooding" : "hung");
        QueueProcess proc(flooding ? kFlood() : kHang(1), "early-stop");
        proc.set_grace_period(200ms);
        {
            int seen = 0;
            for ([[maybe_unused]] int item : proc.iter_queue()) {
                // The break destroys the generator while proc lives on, so the checks below show
                // that abandoning the iteration is enough to end the child, without the destructor
                // of proc.
                if (++seen == (flooding ? 10 : 1)) break;
            }
            EXPECT_EQ(seen, flooding ? 10 : 1);
        }
        EXPECT_TRUE(has_ended(proc.pid()));
        EXPECT_TRUE(active_child_processes().empty());
    }
}

TEST(QueueProcess, ChildrenEndWhenTheirParentIsKilled) {
    QueueProcess middle(kSpawnGrandchild(), "middle");
    auto items = middle.iter_queue();
    // The single item is the pid of a process started by the child, not by this program.
    const auto grandchild = items.next();
    ASSERT_TRUE(grandchild.has_value());
    // Has to be alive at this point, or finding it ended later would prove nothing.
    ASSERT_FALSE(has_ended(*grandchild));
    ::kill(middle.pid(), SIGKILL);
    EXPECT_THROW(items.next(), WorkerProcessError);
    // Nobody here kills the grandchild, which has to end because its parent is gone. That takes a
    // moment, hence the wait of up to 5 s.
    EXPECT_TRUE(ends_within(*grandchild, 5s));
}

TEST(QueueProcess, FiftyChildrenAtOnce) {
    constexpr int kChildren = 50;
    // Held by pointer so that growing the vector moves no QueueProcess while a generator made from
    // it is in use. Declared before streams, so the generators are destroyed first.
    std::vector<std::unique_ptr<QueueProcess<int>>> procs;
    std::vector<Generator<int>> streams;
    std::vector<int> firsts;
    for (int i = 0; i < kChildren; ++i) {
        procs.push_back(std::make_unique<QueueProcess<int>>(kCount(3, 0, ""), "child-" + std::to_string(i)));
        streams.push_back(procs.back()->iter_queue());
        // One item is taken from each child before any stream is drained, which keeps all 50 open
        // together. A stream that ended early would leave -1 and fail the comparison with 0.
        firsts.push_back(streams.back().next().value_or(-1));
    }
    EXPECT_EQ(active_child_processes().size(), static_cast<std::size_t>(kChildren));
    for (int i = 0; i < kChildren; ++i) {
        EXPECT_EQ(firsts[i], 0);
        EXPECT_EQ(drain(std::move(streams[i])), (std::vector<int>{1, 2}));
    }
    EXPECT_TRUE(active_child_processes().empty());
}

TEST(QueueProcess, MapRunsOnTheSharedPool) {
    QueueProcess proc(kCount(4, 0, ""), "mapped");
    std::vector<int> items;
    std::string thread_name;
    auto future = proc.map([&](int item) {
        items.push_back(item);
        thread_name = current_thread_name();
    });
    // Waits for the last item and makes what the pool thread wrote to items and thread_name
    // visible here; reading them earlier would be a data race.
    future.get();
    EXPECT_EQ(items, (std::vector<int>{0, 1, 2, 3}));
    // rfind from position 0 can only match at the very start, so this tests for the prefix and
    // leaves the rest of the name open.
    EXPECT_EQ(thread_name.rfind("lexivore_threaded_worker_", 0), 0u) << thread_name;
}

TEST(QueueProcess, SharedPoolShutdownInAProcessOfItsOwn) {
    // Shutting down a shared pool affects its whole process, so it is done in a child and the pool
    // used by the map test here is left alone. The child reports each stage as a string.
    QueueProcess proc(kPoolShutdown(), "pool-shutdown");
    EXPECT_EQ(drain(proc.iter_queue()),
              (std::vector<std::string>{"before:42", "after:cancelled", "logged:shutdown", "logged:failed"}));
}

}  // namespace
}  // namespace lexivore::testing

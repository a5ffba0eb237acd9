/*
 * Checks that a wrapped call is queued with copies of its arguments and runs when the
 * application's pending events are processed. The fixture registers the application, and each test
 * drains the queue itself, so it can look at the state before and after.
 */
#include "lexivore/utils/gui_thread_safe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include "support/log_capture.h"

namespace lexivore::utils {
namespace {

// A console application object stands in for the GUI one: the queue is the same.
class GuiThreadSafeTest : public ::testing::Test {
protected:
    void SetUp() override { set_gui_application(wxAppConsole::GetInstance()); }
    void TearDown() override {
        // The rest of the queue is drained while the toolkit still exists, so no call reaches into
        // the next test.
        set_gui_application(nullptr);
        wxAppConsole::GetInstance()->ProcessPendingEvents();
    }
    void run_queued() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }
    // Built before SetUp() runs and destroyed after TearDown(), so the application instance is
    // there for both.
    wxInitializer toolkit;
};

TEST_F(GuiThreadSafeTest, QueuesEvenOnTheGuiThreadAndKeepsArguments) {
    std::vector<std::string> seen;
    auto add = gui_thread_safe([&seen](const std::string& text, int n) { seen.push_back(text + std::to_string(n)); });
    std::string text = "page ";
    add(text, 1);
    text = "changed";
    EXPECT_TRUE(seen.empty());
    run_queued();
    EXPECT_EQ(seen, (std::vector<std::string>{"page 1"}));
}

TEST_F(GuiThreadSafeTest, CallsFromOtherThreadsRunOnTheGuiThread) {
    std::atomic<int> ran{0};
    // A plain variable is enough, since it is written while this thread runs the queue.
    std::thread::id ran_on;
    auto record = gui_thread_safe([&] {
        ran_on = std::this_thread::get_id();
        ++ran;
    });
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) record();
    });
    worker.join();
    EXPECT_EQ(ran, 0);
    run_queued();
    EXPECT_EQ(ran, 50);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(GuiThreadSafeTest, ErrorsAreLoggedAndNothingRunsOnceTheApplicationIsGone) {
    lexivore::testing::LogCapture capture("utils");
    int calls = 0;
    gui_thread_safe([] { throw std::runtime_error("widget gone"); })();
    run_queued();
    EXPECT_TRUE(capture.contains("Error in a call deferred to the GUI thread"));
    set_gui_application(nullptr);
    EXPECT_FALSE(has_gui_application());
    // This call is made after the application was unregistered, so draining the queue must not run
    // it.
    gui_thread_safe([&] { ++calls; })();
    run_queued();
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace lexivore::utils

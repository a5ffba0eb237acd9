/*
 * Exercises the progress dialog wrapper from the GUI thread and from worker threads, looking at
 * both the wrapper's state and the real wxWidgets dialog behind it. The real dialog is only made
 * on a later turn of the event loop, so most tests pump until exists() is true before they look
 * for it. Work done on a worker needs the GUI thread to keep pumping meanwhile, since the effects
 * show up there some time later. The abort tests click the real Cancel button and answer the
 * confirmation through a modal hook.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include "gui_support.h"
#include "lexivore/errors.h"
#include "lexivore/gui/progress.h"

namespace lexivore::gui {
namespace {

using namespace std::chrono_literals;
using ::lexivore::testing::click_at;
using ::lexivore::testing::ExpectMainLoopErrors;
using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;
using ::lexivore::testing::screen_centre;

// A destroyed top-level window stays in the list until the event loop deletes it, so dialogs
// already being deleted are passed over. Null means that none is up.
wxGenericProgressDialog* shown_progress() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* d = dynamic_cast<wxGenericProgressDialog*>(w); d && !w->IsBeingDeleted()) return d;
    }
    return nullptr;
}

// Runs `fn` on a worker thread and serves the GUI until it has finished.
void on_worker(const std::function<void()>& fn) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        fn();
        finished = true;
    });
    pump_until([&] { return finished.load(); }, 20s);
    worker.join();
}

// Answers the abort confirmation without showing it, and remembers what it asked.
class ConfirmAnswer : public wxModalDialogHook {
public:
    explicit ConfirmAnswer(int answer) : answer(answer) { Register(); }
    // Returning the answer ends the box without showing it, while wxID_NONE lets other dialogs
    // open normally. `asked` lets a test wait until the question has come up.
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            title = box->GetTitle();
            message = box->GetMessage();
            ++asked;
            return answer;
        }
        return wxID_NONE;
    }
    int answer;
    int asked = 0;
    wxString title;
    wxString message;
};

class ProgressTest : public ::testing::Test {
protected:
    // Waits until the frame is really on the screen, since the dialogs belong to it and some tests
    // click at screen positions.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Main");
        frame->Show();
        pump_until([&] { return frame->IsShownOnScreen(); });
    }
    void TearDown() override { frame->Destroy(); }
    wxFrame* frame = nullptr;
};

TEST_F(ProgressTest, StyleFollowsTheOptions) {
    // No loop turn has run yet, so the style is known before there is a dialog. By default it is
    // modal, hides itself and shows elapsed and remaining time.
    RobustProgressDialog plain(frame, "Export", "Exporting");
    EXPECT_EQ(plain.style(), wxPD_SMOOTH | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME |
                                 wxPD_REMAINING_TIME);
    // Every option is flipped from its default, which leaves only the smooth flag in common with
    // the first style.
    RobustProgressDialog::Options options;
    options.modal = false;
    options.auto_hide = false;
    options.elapsed_time = false;
    options.remaining_time = false;
    options.estimated_time = true;
    options.can_abort = true;
    RobustProgressDialog custom(frame, "Export", "Exporting", options);
    EXPECT_EQ(custom.style(), wxPD_SMOOTH | wxPD_ESTIMATED_TIME | wxPD_CAN_ABORT);
    plain.Dismiss();
    custom.Dismiss();
}

TEST_F(ProgressTest, WorkerUpdatesAreThrottledAndDismissed) {
    RobustProgressDialog progress(frame, "Search", "Searching");
    progress.Update(10, "too early");  // the dialog is only made on the next turn
    ASSERT_TRUE(pump_until([&] { return progress.exists(); }));
    wxGenericProgressDialog* dialog = shown_progress();
    ASSERT_NE(dialog, nullptr);
    pump_events(50ms);
    EXPECT_EQ(dialog->GetValue(), 0);
    EXPECT_EQ(dialog->GetMessage(), "Searching");

    // 20 is accepted, so the dropped 10 did not start the waiting time. 30 follows immediately and
    // is dropped.
    on_worker([&] {
        progress.Update(20, "page 20");
        progress.Update(30, "page 30");  // within 0.7 s of the last accepted one
    });
    ASSERT_TRUE(pump_until([&] { return dialog->GetValue() == 20; }));
    // Gives a late update to 30 the time to arrive before the value is checked again.
    pump_events(100ms);
    EXPECT_EQ(dialog->GetValue(), 20);
    EXPECT_EQ(dialog->GetMessage(), "page 20");

    on_worker([&] {
        // 750 ms is just over the 0.7 s limit, so 40 gets through. The pulse right behind it is
        // shown as well, so it is not held back by that update, and it leaves the value at 40.
        std::this_thread::sleep_for(750ms);
        progress.Update(40, "page 40");
        progress.Pulse("pulsing");
    });
    ASSERT_TRUE(pump_until([&] { return dialog->GetMessage() == "pulsing"; }));
    EXPECT_EQ(dialog->GetValue(), 40);

    wxWeakRef<wxWindow> gone = dialog;
    on_worker([&] {
        progress.Dismiss();
        EXPECT_FALSE(progress.exists());  // forgotten at once
        // Waiting past the limit makes sure that 50 is ignored because of the dismissal and not
        // because of throttling. A second Dismiss must do no harm.
        std::this_thread::sleep_for(750ms);
        progress.Update(50, "after");
        progress.Pulse("after");
        progress.Dismiss();
    });
    ASSERT_TRUE(pump_until([&] { return gone.get() == nullptr; }));
    // An application-modal dialog disables the other windows, so dismissing it has to enable the
    // frame again.
    EXPECT_TRUE(frame->IsEnabled());
    EXPECT_EQ(shown_progress(), nullptr);
}

TEST_F(ProgressTest, DismissBeforeTheDialogIsMadeKeepsItAway) {
    on_worker([&] {
        // The object is made, dismissed and destroyed on the worker, so creation still waiting in
        // the event loop must neither need it nor put up a dialog.
        RobustProgressDialog progress(frame, "Quick", "Quick work");
        progress.Dismiss();
    });
    pump_events(200ms);
    EXPECT_EQ(shown_progress(), nullptr);
}

TEST_F(ProgressTest, PulsingContinuouslyDisablesTheButtonsMeanwhile) {
    RobustProgressDialog::Options options;
    options.can_abort = true;
    RobustProgressDialog progress(frame, "Index", "Indexing", options);
    ASSERT_TRUE(pump_until([&] { return progress.exists(); }));
    wxGenericProgressDialog* dialog = shown_progress();
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    auto* skip = new wxButton(dialog, RobustProgressDialog::ID_SKIP, "Hide");
    // Disabled beforehand so the test can tell restoring the earlier state from simply enabling
    // both buttons at the end.
    skip->Disable();

    std::atomic<bool> stop{false};
    std::atomic<bool> inside{false};
    // The scope lives on the worker until `stop` is set. The thread uses `progress` by reference,
    // so it is joined before that object goes away.
    std::thread worker([&] {
        RobustProgressDialog::PulseContinuously scope(progress, "Scanning", 100ms);
        inside = true;
        while (!stop) std::this_thread::sleep_for(5ms);
    });
    ASSERT_TRUE(pump_until([&] { return inside && !cancel->IsEnabled(); }));
    EXPECT_FALSE(skip->IsEnabled());
    for (int round = 0; round < 2; ++round) {  // it keeps pulsing
        // Overwrites the message, so "Scanning" can only come back through another pulse. Two
        // rounds show that it repeats.
        dialog->Pulse("other");
        ASSERT_TRUE(pump_until([&] { return dialog->GetMessage() == "Scanning"; }));
    }
    stop = true;
    worker.join();  // the scope ends on the worker and hands the restoring to the GUI
    ASSERT_TRUE(pump_until([&] { return cancel->IsEnabled(); }));
    EXPECT_FALSE(skip->IsEnabled());  // back to what it was
    progress.Dismiss();
}

TEST_F(ProgressTest, PulseContinuouslyNeedsTheDialog) {
    RobustProgressDialog progress(frame, "Index", "Indexing");
    // No events were pumped since construction, so the dialog does not exist yet and the scope
    // refuses to start.
    EXPECT_THROW(RobustProgressDialog::PulseContinuously(progress, "x"), RuntimeError);
    progress.Dismiss();
}

TEST_F(ProgressTest, CancelAsksBeforeAborting) {
    int aborted = 0;
    RobustProgressDialog::Options options;
    options.can_abort = true;
    options.abort_callback = [&] { ++aborted; };
    RobustProgressDialog progress(frame, "Export", "Exporting", options);
    ASSERT_TRUE(pump_until([&] { return progress.exists(); }));
    wxGenericProgressDialog* dialog = shown_progress();
    wxWindow* cancel = dialog->FindWindow(wxID_CANCEL);
    ASSERT_TRUE(pump_until([&] { return cancel->IsShownOnScreen(); }));
    // Lets the dialog settle at its place before a click is aimed at the button's centre.
    pump_events(100ms);

    {
        // The braces end this hook before the next one answers, so each click meets just one
        // answer.
        ConfirmAnswer no(wxID_NO);
        click_at(screen_centre(cancel));
        ASSERT_TRUE(pump_until([&] { return no.asked == 1; }));
        EXPECT_EQ(no.title, "Confirm");
        EXPECT_EQ(no.message,
                  "This will cancel all the operations in progress.\nAre you sure you want to abort?");
        // Gives a wrongly started abort time to show itself before the counter is checked.
        pump_events(100ms);
        EXPECT_EQ(aborted, 0);
        EXPECT_FALSE(progress.WasCancelled());
        EXPECT_TRUE(progress.exists());
    }
    // Taken before the abort: the wrapper forgets the dialog at once, but the window itself is
    // deleted later by the event loop.
    wxWeakRef<wxWindow> gone = dialog;
    {
        ConfirmAnswer yes(wxID_YES);
        click_at(screen_centre(cancel));
        ASSERT_TRUE(pump_until([&] { return yes.asked == 1; }));
    }
    EXPECT_EQ(aborted, 1);
    EXPECT_TRUE(progress.WasCancelled());
    EXPECT_FALSE(progress.exists());
    ASSERT_TRUE(pump_until([&] { return gone.get() == nullptr; }));
}

TEST_F(ProgressTest, FailingAbortCallbackLeavesTheDialog) {
    RobustProgressDialog::Options options;
    options.can_abort = true;
    // The error leaves the callback and is expected among the main loop's errors. The abort then
    // counts as not done: WasCancelled() stays false and the dialog remains usable.
    options.abort_callback = [] { throw RuntimeError("cannot stop"); };
    RobustProgressDialog progress(frame, "Export", "Exporting", options);
    ASSERT_TRUE(pump_until([&] { return progress.exists(); }));
    wxWindow* cancel = shown_progress()->FindWindow(wxID_CANCEL);
    ASSERT_TRUE(pump_until([&] { return cancel->IsShownOnScreen(); }));
    pump_events(100ms);

    // Set up before the click so that the error is collected here.
    ExpectMainLoopErrors errors;
    ConfirmAnswer yes(wxID_YES);
    click_at(screen_centre(cancel));
    ASSERT_TRUE(pump_until([&] { return !errors.errors().empty(); }));
    EXPECT_EQ(errors.errors().front(), "cannot stop");
    pump_events(100ms);
    EXPECT_TRUE(progress.exists());
    EXPECT_FALSE(progress.WasCancelled());
    EXPECT_NE(shown_progress(), nullptr);
    progress.Dismiss();
}

}  // namespace
}  // namespace lexivore::gui

/*
 * Exercises the dialog base classes, the notice dialog and its asynchronous form by running real
 * modal loops inside the test program's main loop. Whatever must happen while a dialog is modal is
 * queued before ShowModal blocks, and then clicks or types from within the nested loop. Small
 * subclasses supply the controls and expose their text field, while notices made by the code under
 * test are looked up among the top-level windows. Results come back through locals captured by
 * reference, so a test has to wait for its callbacks before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/statline.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "gui_support.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/dialogs.h"

namespace lexivore::gui {
namespace {

using namespace std::chrono_literals;
using ::lexivore::testing::click_at;
using ::lexivore::testing::pump_events;
using ::lexivore::testing::pump_until;
using ::lexivore::testing::screen_centre;

// Null both when no window has the id and when the window with that id is not a W, so one null
// check also catches a wrong type.
template <class W>
W* find_child(wxWindow* root, int id) {
    return dynamic_cast<W*>(root->FindWindow(id));
}

// Counts the root itself as well as its descendants at any depth. A dialog holding one line
// directly and another inside a panel gives 2.
template <class W>
int count_children(wxWindow* root) {
    int n = dynamic_cast<W*>(root) != nullptr ? 1 : 0;
    for (wxWindow* child : root->GetChildren()) n += count_children<W>(child);
    return n;
}

// Goes by visibility, not existence: a notice that is hidden but not yet destroyed is passed over,
// and the answer is then null.
SnakDialog* open_notice() {
    for (wxWindow* w : wxTopLevelWindows) {
        if (auto* n = dynamic_cast<SnakDialog*>(w); n != nullptr && n->IsShown()) return n;
    }
    return nullptr;
}

// Runs `step` on the GUI thread's next turn, i.e. inside the modal loop about to start.
void inside_modal_loop(std::function<void()> step) {
    // The step is moved into the queued call, so this function returns before it runs. Anything
    // the step captured by reference has to stay alive until then.
    wxTheApp->CallAfter([step = std::move(step)] { step(); });
}

// Shows the dialog modally and clicks `button` once it is on screen; the dialog's answer.
int show_modal_and_click(wxDialog* dialog, wxWindow* button) {
    inside_modal_loop([button] {
        ASSERT_TRUE(pump_until([&] { return button->IsShownOnScreen(); }));
        pump_events(50ms);
        // The centre is computed after the waits, because a position read before the dialog is on
        // screen need not be the one it ends up at.
        click_at(screen_centre(button));
    });
    return dialog->ShowModal();
}

// Can leave out its button row, which covers both outcomes of getButtons. The base constructor
// does not build the contents, so build() is called here, where virtual calls already reach the
// overrides below. with_buttons_ must be set before that call, since getButtons reads it.
class NameDialog : public Dialog {
public:
    explicit NameDialog(bool with_buttons) : Dialog(nullptr, "Name"), with_buttons_(with_buttons) {
        build();
    }
    // The null is assigned before the constructor body runs, so it does not overwrite the pointer
    // that build() stores through addControls.
    wxTextCtrl* text = nullptr;

protected:
    void addControls(wxSizer* sizer, wxWindow* parent) override {
        text = new wxTextCtrl(parent, wxID_ANY);
        sizer->Add(text, 0, wxEXPAND);
    }
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override {
        // A null row means no buttons; the test still expects the separating line in that case.
        return with_buttons_ ? Dialog::getButtons(parent) : nullptr;
    }
    bool with_buttons_;
};

// Overrides neither hook and leaves build() uncalled, so that a test can make the call and catch
// what it throws.
class BareDialog : public Dialog {
public:
    BareDialog() : Dialog(nullptr, "Bare") {}
};

TEST(DialogTest, BuildsControlsLineAndButtons) {
    auto* dlg = new NameDialog(true);
    auto* ok = find_child<wxButton>(dlg, wxID_OK);
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(find_child<wxButton>(dlg, wxID_CANCEL), nullptr);
    EXPECT_EQ(dlg->GetDefaultItem(), ok);
    EXPECT_EQ(ok->GetLabel(), "OK");
    EXPECT_EQ(count_children<wxStaticLine>(dlg), 1);
    EXPECT_EQ(dlg->text->GetParent(), ok->GetParent());
    EXPECT_GE(dlg->GetClientSize().x, 450);

    // A real click on OK ends the modal run with OK.
    EXPECT_EQ(show_modal_and_click(dlg, ok), wxID_OK);
    // ShowModal hides the dialog when it returns but does not delete it, so it has to be destroyed
    // explicitly.
    dlg->Destroy();

    auto* plain = new NameDialog(false);
    EXPECT_EQ(find_child<wxButton>(plain, wxID_OK), nullptr);
    EXPECT_EQ(count_children<wxStaticLine>(plain), 1);
    plain->Destroy();
}

TEST(DialogTest, BaseHooksMustBeOverridden) {
    auto* bare = new BareDialog();
    EXPECT_THROW(bare->build(), NotImplementedError);
    bare->Destroy();
}

// The flag decides who supplies the buttons: the base class through getButtons, or addControls
// with a row of its own. In the second case getButtons answers null, so there is no OK button
// beside Close.
class AskDialog : public SimpleDialog {
public:
    explicit AskDialog(bool own_buttons) : SimpleDialog(nullptr, "Ask"), own_(own_buttons) {
        build();
    }
    wxTextCtrl* text = nullptr;

protected:
    void addControls(wxPanel* pane) override {
        text = new wxTextCtrl(pane, wxID_ANY, "", wxDefaultPosition, wxSize(250, -1));
        // Relies on the pane already having its sizer when this hook is called.
        pane->GetSizer()->Add(text, 0, wxEXPAND);
        if (own_) {
            auto* row = new wxStdDialogButtonSizer();
            row->AddButton(new wxButton(pane, wxID_CLOSE, "Close"));
            // Realize arranges the buttons in the platform's order, so it has to follow the last
            // AddButton.
            row->Realize();
            SetButtonSizer(row);
        }
    }
    wxStdDialogButtonSizer* getButtons(wxWindow* parent) override {
        return own_ ? nullptr : SimpleDialog::getButtons(parent);
    }
    bool own_;
};

TEST(SimpleDialogTest, ButtonAreaAndMinimumSize) {
    auto* dlg = new AskDialog(false);
    auto* cancel = find_child<wxButton>(dlg, wxID_CANCEL);
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->GetLabel(), "Cancel");
    EXPECT_EQ(dlg->GetDefaultItem(), find_child<wxButton>(dlg, wxID_OK));
    // Equal sizes mean the user cannot shrink the dialog below the size it was built with.
    EXPECT_EQ(dlg->GetMinSize(), dlg->GetSize());
    EXPECT_EQ(count_children<wxStaticLine>(dlg), 1);
    // The button row comes after the controls.
    EXPECT_GT(cancel->GetPosition().y, dlg->text->GetPosition().y);

    EXPECT_EQ(show_modal_and_click(dlg, cancel), wxID_CANCEL);
    dlg->Destroy();

    auto* own = new AskDialog(true);
    EXPECT_EQ(find_child<wxButton>(own, wxID_OK), nullptr);
    EXPECT_NE(find_child<wxButton>(own, wxID_CLOSE), nullptr);
    EXPECT_EQ(count_children<wxStaticLine>(own), 1);
    own->Destroy();
}

// Presses Escape on the notice once its message has the focus, then runs `after`.
void escape_on_notice(std::function<void(SnakDialog*)> after) {
    inside_modal_loop([after = std::move(after)] {
        SnakDialog* notice = nullptr;
        ASSERT_TRUE(pump_until([&] {
            notice = open_notice();
            return notice != nullptr && notice->IsShownOnScreen() &&
                   wxWindow::FindFocus() == notice->message_control();
        }));
        // A simulated key goes to whichever window has the focus, hence the wait for the message
        // control above. The key may still be unhandled when `after` starts.
        wxUIActionSimulator().Char(WXK_ESCAPE);
        after(notice);
    });
}

TEST(SnakDialogTest, EscapeNeedsTheDismissCallback) {
    auto* refusing = new SnakDialog("Opening document, please wait...");
    EXPECT_EQ(refusing->message_control()->GetValue(), "Opening document, please wait...");
    EXPECT_EQ(get_accessible_name(refusing->message_control()), "Opening document, please wait...");
    EXPECT_EQ(find_child<wxButton>(refusing, wxID_OK), nullptr);
    bool still_open = false;
    escape_on_notice([&](SnakDialog* notice) {
        // Gives Escape time to take effect; a check made at once would pass even if the key did
        // close the notice.
        pump_events(300ms);
        still_open = notice->IsShown() && notice->IsModal();
        // Escape was refused, so the step has to end the modal run itself, or ShowModal below
        // would not return.
        notice->EndModal(wxID_CANCEL);
    });
    refusing->ShowModal();
    EXPECT_TRUE(still_open);
    refusing->Destroy();

    int asked = 0;
    auto* agreeing = new SnakDialog("Busy", nullptr, wxBORDER_NONE, [&] {
        ++asked;
        return true;
    });
    escape_on_notice([](SnakDialog*) {});
    agreeing->ShowModal();  // returns because the notice hid itself
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(agreeing->IsShown());
    agreeing->Destroy();
}

TEST(SnakDialogTest, ShowBrieflyShowsThenDestroys) {
    for (bool fail : {false, true}) {
        // The weak reference turns null when the window is destroyed, which is what the wait below
        // looks for.
        wxWeakRef<SnakDialog> notice = new SnakDialog("Working");
        bool shown_modally = false;
        // Modality is sampled during the show event, because the notice no longer exists when the
        // test checks the result.
        notice->Bind(wxEVT_SHOW, [&](wxShowEvent& e) {
            if (e.IsShown() && notice->IsModal()) shown_modally = true;
            e.Skip();
        });
        try {
            SnakDialog::ShowBriefly scope(notice.get());
            EXPECT_FALSE(notice->IsShown());  // only on the next turn
            if (fail) throw std::runtime_error("work failed");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(pump_until([&] { return notice.get() == nullptr; })) << "fail=" << fail;
        EXPECT_TRUE(shown_modally);
    }
}

TEST(AsyncSnakDialogTest, DeliversTheResultOnTheGuiThread) {
    // Starts with the wrong answer, so the check below fails unless the task really stored its
    // own. It is atomic because the task writes it from another thread.
    std::atomic<bool> task_on_gui{true};
    std::string task_thread;
    int result = 0;
    bool done_on_gui = false;
    bool notice_gone_when_done = false;
    AsyncSnakDialog<int>(
        [&] {
            task_on_gui = wxThread::IsMain();
            task_thread = current_thread_name();
            std::this_thread::sleep_for(200ms);
            return 42;
        },
        [&](const Future<int>& future) {
            done_on_gui = wxThread::IsMain();
            notice_gone_when_done = open_notice() == nullptr;
            result = future.get();
        },
        "Working");
    // result is the last variable the callback writes, so once it is non-zero the other flags are
    // set too.
    ASSERT_TRUE(pump_until([&] { return result != 0; }));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(task_on_gui);
    EXPECT_TRUE(task_thread.starts_with("lexivore_threaded_worker_")) << task_thread;
    EXPECT_TRUE(done_on_gui);
    EXPECT_TRUE(notice_gone_when_done);
}

TEST(AsyncSnakDialogTest, DeliversTheFailure) {
    std::string error;
    bool done = false;
    AsyncSnakDialog<void>([] { throw ValueError("bad page"); },
                          [&](const Future<void>& future) {
                              // Set before get(), so that the wait ends even if something other
                              // than a ValueError comes out.
                              done = true;
                              try {
                                  future.get();
                              } catch (const ValueError& e) {
                                  error = e.what();
                              }
                          },
                          "Working");
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(error, "bad page");
    ASSERT_TRUE(pump_until([] { return open_notice() == nullptr; }));
}

TEST(AsyncSnakDialogTest, EscapeLeavesEarlyAndTheLateResultStillArrives) {
    std::atomic<bool> release{false};
    bool done = false;
    // Queued before the notice exists, so that the step is already waiting when the notice's loop
    // starts.
    escape_on_notice([](SnakDialog*) {});
    AsyncSnakDialog<std::string>(
        [&] {
            while (!release) std::this_thread::sleep_for(5ms);
            return std::string("late");
        },
        [&](const Future<std::string>& future) { done = future.get() == "late"; },
        "Opening document, please wait...", nullptr, [] { return true; });
    // Back here while the task still runs.
    EXPECT_FALSE(done);
    release = true;
    ASSERT_TRUE(pump_until([&] { return done; }));
    ASSERT_TRUE(pump_until([] {
        for (wxWindow* w : wxTopLevelWindows) {
            // Hidden notices count here, unlike in open_notice: the notice must be destroyed, not
            // merely out of sight.
            if (dynamic_cast<SnakDialog*>(w) != nullptr) return false;
        }
        return true;
    }));
}

}  // namespace
}  // namespace lexivore::gui

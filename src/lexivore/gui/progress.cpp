/*
 * Drives a wxGenericProgressDialog from other threads through a shared State. Update and Pulse
 * test exists under the mutex, then post a lambda to the GUI thread, where the dialog pointer is
 * tested again because the dialog may have gone in the meantime. Creation is posted too, so
 * updates made before it has run are dropped, while an early Dismiss is remembered and prevents
 * the dialog. Those lambdas share ownership of State; the dialog's event handlers hold it weakly.
 * PulseContinuously adds a timer that posts pulses until its scope ends.
 */
#include "lexivore/gui/progress.h"

#include <algorithm>
#include <mutex>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/progdlg.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui {

using Clock = std::chrono::steady_clock;

struct RobustProgressDialog::State {
    // Set at construction, read-only afterwards.
    wxWindow* parent = nullptr;
    wxString title;
    wxString message;
    int maximum = 100;
    long style = 0;

    // Guards abort_callback, exists, dismissed and last_update; cancelled is atomic and read
    // without it.
    mutable std::mutex mutex;
    std::function<void()> abort_callback;
    // Stands in for the dialog pointer on other threads, which must not read the GUI-only field.
    bool exists = false;
    // Goes to true once and stays there, so a dialog dismissed early is not shown later.
    bool dismissed = false;
    Clock::time_point last_update{};
    std::atomic<bool> cancelled{false};

    // GUI thread only.
    wxGenericProgressDialog* dialog = nullptr;
    wxWindow* parent_top = nullptr;
    // Set when an update reaches the maximum; from then on Cancel and the close box get the
    // toolkit's own handling, with no question asked.
    bool finished = false;
};

namespace {

// Runs fn before returning when already on the GUI thread; from another thread it only queues it,
// so the caller can't rely on its effects yet.
void on_gui_thread(std::function<void()> fn) {
    if (is_gui_thread()) {
        fn();
    } else {
        call_after(std::move(fn));
    }
}

// Looks the pointer up in the toolkit's list without dereferencing it, so it also works for a
// window that has been destroyed since the pointer was stored.
bool is_top_level_window(wxWindow* window) {
    return window != nullptr && wxTopLevelWindows.Find(window) != nullptr;
}

}  // namespace

// Friends of State through the class: these need its members.
struct ProgressOps {
    using State = RobustProgressDialog::State;

    // Records the dismissal even when no dialog exists yet, which is how create learns of it.
    // Clearing exists under the same lock lets only one caller post the destruction; a second
    // Dismiss returns early.
    static void dismiss(const std::shared_ptr<State>& s) {
        {
            std::lock_guard lock(s->mutex);
            s->dismissed = true;
            if (!s->exists) return;
            s->exists = false;
        }
        call_after([s] { destroy_dialog(s); });
    }

    // GUI thread.
    static void destroy_dialog(const std::shared_ptr<State>& s) {
        if (wxGenericProgressDialog* d = s->dialog) {
            // Cleared before Destroy, so the destroy handler bound in create sees another pointer
            // and leaves the state alone.
            s->dialog = nullptr;
            d->Hide();
            d->Destroy();
        }
        if (is_top_level_window(s->parent_top)) {
            s->parent_top->Enable();
            s->parent_top->Raise();
            s->parent_top->SetFocus();
        }
    }

    // Asks for confirmation, runs the abort callback, then dismisses the dialog. Without
    // event.Skip() the toolkit's own Cancel handling does not run, so answering No leaves the
    // operation going.
    static void on_cancel(const std::weak_ptr<State>& weak, wxCommandEvent& event) {
        const auto s = weak.lock();
        if (!s || s->dialog == nullptr || s->finished) {
            event.Skip();  // the dialog's own Close button after the work is done
            return;
        }
        const int answer =
            wxMessageBox(wxString::FromUTF8(_("This will cancel all the operations in progress.\n"
                                              "Are you sure you want to abort?")),
                         wxString::FromUTF8(_("Confirm")), wxYES_NO | wxICON_WARNING, s->dialog);
        if (answer != wxYES) {
            call_after([weak] {
                if (const auto s = weak.lock(); s && s->dialog != nullptr) s->dialog->SetFocus();
            });
            return;
        }
        std::function<void()> callback;
        {
            // Copied under the lock but called outside it: the callback may call Dismiss or
            // set_abort_callback, which take this same non-recursive mutex.
            std::lock_guard lock(s->mutex);
            callback = s->abort_callback;
        }
        if (callback) callback();  // a failure propagates and leaves the dialog as it is
        dismiss(s);
        s->cancelled = true;
        event.Skip();
    }

    // The close box takes the same road as the Cancel button.
    static void on_close(const std::weak_ptr<State>& weak, wxCloseEvent& event) {
        const auto s = weak.lock();
        // A close that can't be vetoed has to go through, and a finished dialog has nothing left
        // to abort.
        if (!s || !event.CanVeto() || s->finished) {
            event.Skip();
            return;
        }
        event.Veto();
        wxWindow* cancel = s->dialog != nullptr ? s->dialog->FindWindow(wxID_CANCEL) : nullptr;
        // With no Cancel button, or a disabled one as during PulseContinuously, the close stays
        // vetoed and nothing else happens.
        if (cancel != nullptr && cancel->IsEnabled()) {
            wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
            click.SetEventObject(cancel);
            cancel->ProcessWindowEvent(click);
        }
    }

    // Runs on the GUI thread. It checks dismissed before building the dialog and again afterwards,
    // since exists is still false in between and a Dismiss then posts no destruction of its own.
    static void create(const std::shared_ptr<State>& s) {
        {
            std::lock_guard lock(s->mutex);
            if (s->dismissed) return;
        }
        wxWindow* parent = s->parent;
        if (parent == nullptr && wxTheApp != nullptr) parent = wxTheApp->GetTopWindow();
        auto* d = new wxGenericProgressDialog(s->title, s->message, s->maximum, parent, s->style);
        s->dialog = d;
        s->parent_top = parent != nullptr ? wxGetTopLevelParent(parent) : nullptr;
        set_accessible_name(d, s->title);
        // A weak reference, so handlers stored in the dialog don't keep State alive.
        std::weak_ptr<State> weak = s;
        d->Bind(wxEVT_DESTROY, [weak, d](wxWindowDestroyEvent& event) {
            event.Skip();
            // Destroy events of child windows propagate up to the dialog; only its own may clear
            // the state.
            if (event.GetEventObject() != d) return;
            if (const auto s = weak.lock(); s && s->dialog == d) {
                s->dialog = nullptr;
                std::lock_guard lock(s->mutex);
                s->exists = false;
            }
        });
        d->Bind(wxEVT_BUTTON, [weak](wxCommandEvent& e) { on_cancel(weak, e); }, wxID_CANCEL);
        d->Bind(wxEVT_CLOSE_WINDOW, [weak](wxCloseEvent& e) { on_close(weak, e); });
        {
            std::lock_guard lock(s->mutex);
            // A worker may have dismissed it while the dialog was being made.
            if (!s->dismissed) {
                s->exists = true;
                return;
            }
        }
        // Reached only when the dismissal came during construction, so the new dialog is removed
        // here.
        destroy_dialog(s);
    }

    // Not throttled, and it leaves last_update alone, so a pulse neither waits for nor delays an
    // Update.
    static void pulse(const std::shared_ptr<State>& s, const wxString& message) {
        {
            std::lock_guard lock(s->mutex);
            if (!s->exists) return;
        }
        call_after([s, message] {
            if (s->dialog != nullptr) s->dialog->Pulse(message);
        });
    }
};

RobustProgressDialog::RobustProgressDialog(wxWindow* parent, const wxString& title,
                                           const wxString& message, Options options)
    : state_(std::make_shared<State>()) {
    state_->parent = parent;
    state_->title = title;
    state_->message = message;
    // A maximum of 0 or less becomes 1, which keeps the range 0 to maximum valid for the clamp in
    // Update.
    state_->maximum = std::max(options.maxvalue, 1);
    state_->abort_callback = std::move(options.abort_callback);
    long style = wxPD_SMOOTH;
    if (options.modal) style |= wxPD_APP_MODAL;
    if (options.auto_hide) style |= wxPD_AUTO_HIDE;
    if (options.elapsed_time) style |= wxPD_ELAPSED_TIME;
    if (options.remaining_time) style |= wxPD_REMAINING_TIME;
    if (options.estimated_time) style |= wxPD_ESTIMATED_TIME;
    if (options.can_abort) style |= wxPD_CAN_ABORT;
    state_->style = style;
    call_after([s = state_] { ProgressOps::create(s); });
}

long RobustProgressDialog::style() const { return state_->style; }

// Passes on a value only when more than kUpdateInterval has gone by since the last accepted one:
// after one at 0 ms, calls at 500 and 700 ms are dropped and one at 701 ms goes through. A dropped
// call is not repeated later.
void RobustProgressDialog::Update(int value, const wxString& message) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->exists) return;
        const auto now = Clock::now();
        if (now - state_->last_update <= kUpdateInterval) return;
        // Written under the lock that covered the test, so two workers can't both pass in the same
        // interval.
        state_->last_update = now;
    }
    call_after([s = state_, value, message] {
        if (s->dialog == nullptr) return;
        // The toolkit asserts on values outside its range.
        const int v = std::clamp(value, 0, s->maximum);
        // With a maximum of 100, a value of 130 is clamped to 100 and counts as finished. The flag
        // must be set before the toolkit's Update, which without auto-hide waits there for the
        // user to close the dialog.
        if (v >= s->maximum) s->finished = true;
        s->dialog->Update(v, message);
    });
}

void RobustProgressDialog::Pulse(const wxString& message) { ProgressOps::pulse(state_, message); }

void RobustProgressDialog::Dismiss() { ProgressOps::dismiss(state_); }

void RobustProgressDialog::set_abort_callback(std::function<void()> callback) {
    std::lock_guard lock(state_->mutex);
    state_->abort_callback = std::move(callback);
}

bool RobustProgressDialog::WasCancelled() const { return state_->cancelled.load(); }

bool RobustProgressDialog::exists() const {
    std::lock_guard lock(state_->mutex);
    return state_->exists;
}

// ---------------------------------------------------------------------------------------------

// A button's state before the pulsing (GUI thread only).
struct RobustProgressDialog::PulseContinuously::Saved {
    int id;
    bool enabled;
};

// Throws before anything is changed if no dialog exists. The saved states are shared with the
// queued lambdas because these may run after this object is gone.
RobustProgressDialog::PulseContinuously::PulseContinuously(RobustProgressDialog& dialog,
                                                           const wxString& message,
                                                           std::chrono::milliseconds interval)
    : saved_(std::make_shared<std::vector<Saved>>()), state_(dialog.state_) {
    if (!dialog.exists()) throw RuntimeError("PulseContinuously needs a shown progress dialog");
    ProgressOps::pulse(state_, message);
    on_gui_thread([state = state_, saved = saved_] {
        if (state->dialog == nullptr) return;
        // The cast gives both ids the type int, as the braced list needs a single element type.
        for (int id : {static_cast<int>(wxID_CANCEL), ID_SKIP}) {
            if (wxWindow* button = state->dialog->FindWindow(id)) {
                saved->push_back({id, button->IsEnabled()});
                button->Disable();
            }
        }
    });
    // Not a daemon: ending the scope waits for a pulse under way, so none comes after it.
    timer_ = std::make_unique<RepeatingTimer>(
        std::chrono::duration<double>(interval).count(),
        [state = state_, message] { ProgressOps::pulse(state, message); }, false);
    timer_->start();
}

RobustProgressDialog::PulseContinuously::~PulseContinuously() {
    // The timer ends before the restore is requested, so no new pulse is posted after it.
    timer_.reset();
    on_gui_thread([state = state_, saved = saved_] {
        if (state->dialog == nullptr) return;
        for (const auto& button_state : *saved) {
            if (wxWindow* button = state->dialog->FindWindow(button_state.id)) {
                // Puts back the saved state instead of simply enabling, so a button that was
                // disabled before stays disabled.
                button->Enable(button_state.enabled);
            }
        }
    });
}

}  // namespace lexivore::gui

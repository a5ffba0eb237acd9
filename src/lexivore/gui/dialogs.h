// Form dialogs with a standard button row, and the busy notice ("snak") that can run a task on
// a worker thread while the GUI goes on serving events.
//
// Dialog and SimpleDialog build their controls through virtual hooks, so building cannot happen
// in the base constructor: the most derived class calls build() at the end of its constructor
// (showing an unbuilt dialog builds it first).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/weakref.h>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/gui/call_after.h"

class wxTextCtrl;
class wxActivityIndicator;

namespace lexivore::gui {

// A dialog whose controls are built once: by build(), or else when it is first shown.
class BuiltDialog : public wxDialog {
public:
    using wxDialog::wxDialog;

    void build() {
        if (built_) return;
        built_ = true;
        do_build();
    }
    int ShowModal() override {
        build();
        return wxDialog::ShowModal();
    }
    bool Show(bool show = true) override {
        if (show) build();
        return wxDialog::Show(show);
    }

protected:
    virtual void do_build() = 0;

private:
    bool built_ = false;
};

class Dialog : public BuiltDialog {
public:
    Dialog(wxWindow* parent, const wxString& title, const wxSize& size = wxSize(450, 450),
           long style = wxDEFAULT_DIALOG_STYLE);

protected:
    // Adds the dialog's controls to `sizer`, all children of `parent`.
    virtual void addControls(wxSizer* sizer, wxWindow* parent);
    // The button row; nullptr for none. Default: OK (the default button) and Cancel.
    virtual wxStdDialogButtonSizer* getButtons(wxWindow* parent);

    wxPanel* panel() const { return panel_; }
    void do_build() override;

private:
    wxSize size_;
    wxPanel* panel_ = nullptr;
};

class SimpleDialog : public BuiltDialog {
public:
    SimpleDialog(wxWindow* parent, const wxString& title, long style = wxDEFAULT_DIALOG_STYLE,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    // The pane that holds the controls; its sizer is vertical.
    wxPanel* GetContentsPane() const { return pane_; }
    // Puts the buttons below a separating line as the dialog's button area.
    void SetButtonSizer(wxSizer* buttons);

protected:
    // Adds the controls, children of `pane`, to the pane's sizer.
    virtual void addControls(wxPanel* pane);
    // The button row; nullptr for none. Default: "OK" (the default button) and "Cancel".
    virtual wxStdDialogButtonSizer* getButtons(wxWindow* parent);
    void do_build() override;

    wxWindow* parent_;

private:
    wxPanel* pane_;
};

// The standard OK / Cancel row, children of `parent`.
wxStdDialogButtonSizer* make_ok_cancel_buttons(wxWindow* parent);

// A borderless busy notice without title or buttons: a running activity indicator and the
// message in a focused read-only text, so the screen reader reads it.
class SnakDialog : public SimpleDialog {
public:
    // Answers whether the notice may close.
    using DismissCallback = std::function<bool()>;

    SnakDialog(const wxString& message, wxWindow* parent = nullptr, long style = wxBORDER_NONE,
               DismissCallback dismiss_callback = {});

    wxTextCtrl* message_control() const { return message_ctrl_; }

    // Shown modally on the GUI thread's next turn while the scope lives; closed and destroyed
    // on the next turn after it ends (also when it ends by an error).
    class ShowBriefly {
    public:
        explicit ShowBriefly(SnakDialog* dialog);
        ~ShowBriefly();
        ShowBriefly(const ShowBriefly&) = delete;
        ShowBriefly& operator=(const ShowBriefly&) = delete;

    private:
        wxWeakRef<SnakDialog> dialog_;
    };

protected:
    void addControls(wxPanel* pane) override;
    wxStdDialogButtonSizer* getButtons(wxWindow*) override { return nullptr; }

private:
    void on_key_up(wxKeyEvent& event);
    void on_close(wxCloseEvent& event);

    wxString message_;
    DismissCallback dismiss_callback_;
    wxActivityIndicator* indicator_ = nullptr;
    wxTextCtrl* message_ctrl_ = nullptr;
};

namespace detail {
// The notice of an AsyncSnakDialog, shared with the task's completion hook.
struct AsyncSnakState {
    wxWeakRef<SnakDialog> notice;
    wxWeakRef<wxWindow> parent;
    std::atomic<bool> dismissed{false};
    // GUI thread: shows the notice modally unless it was already dismissed.
    void show_modal();
    // Any thread: hides and destroys the notice and re-enables its parent on the next turn.
    static void dismiss(const std::shared_ptr<AsyncSnakState>& state);
};
}  // namespace detail

// Runs `task` on the shared worker pool behind a modal SnakDialog. The constructor returns when
// the notice is hidden (the task finished, or the dismiss callback let the user close it); the
// done callback then gets the finished future on the GUI thread and asks it for the result or
// the error (CancelledError when the pool had shut down).
template <class T>
class AsyncSnakDialog {
public:
    using Task = std::function<T()>;
    using DoneCallback = std::function<void(const Future<T>&)>;

    AsyncSnakDialog(Task task, DoneCallback done_callback, const wxString& message,
                    wxWindow* parent = nullptr, SnakDialog::DismissCallback dismiss_callback = {})
        : state_(std::make_shared<detail::AsyncSnakState>()) {
        state_->parent = parent;
        state_->notice = new SnakDialog(message, parent, wxBORDER_NONE, std::move(dismiss_callback));
        Future<T> future = threaded_worker().submit(std::move(task));
        // On the worker that finishes it, or here at once when it is done already.
        future.add_done_callback([state = state_, done = std::move(done_callback)](
                                     const Future<T>& finished) {
            detail::AsyncSnakState::dismiss(state);
            if (done) call_after([done, finished] { done(finished); });
        });
        state_->show_modal();
    }

    // Callable from any thread.
    void Dismiss() { detail::AsyncSnakState::dismiss(state_); }

private:
    std::shared_ptr<detail::AsyncSnakState> state_;
};

}  // namespace lexivore::gui

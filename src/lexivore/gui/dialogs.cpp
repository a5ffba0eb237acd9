/*
 * Builds form dialogs from overridable hooks and runs a busy notice that can stay modal while a
 * task works on another thread. A build lets the hook add its controls, puts a line and the
 * buttons below them, then fits and centres the window. The notice uses the same build without
 * buttons, and its close requests go through on_close, where a plain one can be refused and a
 * forced one cannot. AsyncSnakState links the GUI thread with the thread that ends the task: its
 * flag is set at once, while the work on windows is queued for the GUI thread.
 */
#include "lexivore/gui/dialogs.h"

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/statline.h>
#include <wx/textctrl.h>

#include "lexivore/errors.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/i18n/translate.h"

namespace lexivore::gui {

wxStdDialogButtonSizer* make_ok_cancel_buttons(wxWindow* parent) {
    auto* sizer = new wxStdDialogButtonSizer();
    auto* ok = new wxButton(parent, wxID_OK, wxString::FromUTF8(_("OK")));
    ok->SetDefault();
    sizer->AddButton(ok);
    sizer->AddButton(new wxButton(parent, wxID_CANCEL, wxString::FromUTF8(_("Cancel"))));
    // Realize() arranges the buttons in the platform's order, so it must follow the AddButton
    // calls.
    sizer->Realize();
    return sizer;
}

// ---------------------------------------------------------------------------------------------

Dialog::Dialog(wxWindow* parent, const wxString& title, const wxSize& size, long style)
    : BuiltDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style),
      size_(size) {}

void Dialog::do_build() {
    panel_ = new wxPanel(this, wxID_ANY, wxDefaultPosition, size_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The controls are created before the buttons, so they also come first in the tab order.
    addControls(sizer, panel_);
    sizer->Add(new wxStaticLine(panel_), 0, wxGROW | wxRIGHT | wxTOP, 10);
    if (wxStdDialogButtonSizer* buttons = getButtons(panel_)) {
        sizer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
    }
    panel_->SetSizer(sizer);
    sizer->Fit(panel_);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel_, 2, wxEXPAND | wxALL, 15);
    SetSizerAndFit(outer);
    Centre();
}

void Dialog::addControls(wxSizer*, wxWindow*) {
    throw NotImplementedError("Dialog subclasses must add their controls");
}

wxStdDialogButtonSizer* Dialog::getButtons(wxWindow* parent) {
    return make_ok_cancel_buttons(parent);
}

// ---------------------------------------------------------------------------------------------

SimpleDialog::SimpleDialog(wxWindow* parent, const wxString& title, long style,
                           const wxPoint& pos, const wxSize& size)
    : BuiltDialog(parent, wxID_ANY, title, pos, size, style), parent_(parent) {
    // The pane exists before build() runs, so GetContentsPane() and SetButtonSizer() can already
    // be used then.
    pane_ = new wxPanel(this);
    pane_->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(pane_, 1, wxEXPAND | wxALL, 10);
    SetSizer(outer);
}

void SimpleDialog::do_build() {
    addControls(pane_);
    if (wxStdDialogButtonSizer* buttons = getButtons(pane_)) SetButtonSizer(buttons);
    Layout();
    // Fit() replaces the size given to the constructor. The fitted size then becomes the minimum,
    // so the user cannot shrink the dialog until controls are cut off; the order of the two calls
    // matters.
    Fit();
    SetMinSize(GetSize());
    Centre();
}

void SimpleDialog::SetButtonSizer(wxSizer* buttons) {
    // The buttons are children of the pane, so their row belongs to the pane's sizer.
    wxSizer* sizer = pane_->GetSizer();
    sizer->Add(new wxStaticLine(pane_), 0, wxEXPAND | wxTOP, 15);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
}

void SimpleDialog::addControls(wxPanel*) {
    throw NotImplementedError("SimpleDialog subclasses must add their controls");
}

wxStdDialogButtonSizer* SimpleDialog::getButtons(wxWindow* parent) {
    return make_ok_cancel_buttons(parent);
}

// ---------------------------------------------------------------------------------------------

SnakDialog::SnakDialog(const wxString& message, wxWindow* parent, long style,
                       DismissCallback dismiss_callback)
    : SimpleDialog(parent, wxEmptyString, style), message_(message),
      dismiss_callback_(std::move(dismiss_callback)) {
    // Escape is ours (on its release), not the dialog's usual cancel emulation.
    SetEscapeId(wxID_NONE);
    Bind(wxEVT_CLOSE_WINDOW, &SnakDialog::on_close, this);
    // message_ must be set by now, because addControls reads it. While this constructor runs,
    // virtual calls stop at SnakDialog, so hooks overridden in a further subclass are not used.
    build();
    if (parent != nullptr) CentreOnParent();
}

void SnakDialog::addControls(wxPanel* pane) {
    wxSizer* sizer = pane->GetSizer();
    indicator_ = new wxActivityIndicator(pane);
    sizer->Add(indicator_, 0, wxALIGN_CENTER | wxALL, 5);
    indicator_->Start();
    message_ctrl_ = new wxTextCtrl(pane, wxID_ANY, message_, wxDefaultPosition, wxSize(300, -1),
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL |
                                       wxTE_WORDWRAP | wxBORDER_NONE);
    sizer->Add(message_ctrl_, 1, wxEXPAND | wxALL, 5);
    set_accessible_name(message_ctrl_, message_);
    set_accessible_name(this, message_);
    // Key events do not travel up to parent windows, so the handler is bound to the text, which
    // holds the focus.
    message_ctrl_->Bind(wxEVT_KEY_UP, &SnakDialog::on_key_up, this);
    message_ctrl_->SetFocus();
}

void SnakDialog::on_key_up(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
        Close();
        return;
    }
    event.Skip();
}

// A plain Close(), as sent on Escape, can be vetoed: the notice hides if a callback exists and
// returns true, and stays open otherwise. Close(true) asks nobody, ends a modal loop and destroys
// the dialog. After a mere Hide() the dialog still exists; show_modal destroys it for an
// asynchronous notice.
void SnakDialog::on_close(wxCloseEvent& event) {
    if (event.CanVeto()) {
        if (dismiss_callback_ && dismiss_callback_()) {
            Hide();  // ends a modal run
        } else {
            event.Veto();
        }
        return;
    }
    if (IsModal()) EndModal(wxID_CANCEL);
    Destroy();
}

SnakDialog::ShowBriefly::ShowBriefly(SnakDialog* dialog) : dialog_(dialog) {
    // The weak reference turns null if the dialog is destroyed before this call gets its turn.
    call_after([dialog = wxWeakRef<SnakDialog>(dialog)] {
        if (dialog) dialog->ShowModal();
    });
}

SnakDialog::ShowBriefly::~ShowBriefly() {
    // Captures a copy of the weak reference and not `this`, since the ShowBriefly object is gone
    // when the call runs. Close(true) takes the branch of on_close that cannot be refused.
    call_after([dialog = dialog_] {
        if (dialog) dialog->Close(true);
    });
}

// ---------------------------------------------------------------------------------------------

namespace detail {

void AsyncSnakState::show_modal() {
    // A quick task can finish before the notice is shown. The call queued by dismiss() then does
    // the cleanup.
    if (dismissed.load()) return;
    SnakDialog* n = notice.get();
    if (n == nullptr) return;
    n->ShowModal();
    // The toolkit uses the dialog until ShowModal returns, so it is destroyed here and not by
    // a dismissal that only ended the modal loop.
    if (SnakDialog* still = notice.get()) {
        still->Hide();
        still->Destroy();
    }
    if (wxWindow* p = parent.get()) p->Enable();
    // With the references cleared, a dismissal that comes later, such as the task ending after the
    // user closed the notice, finds nothing left to do.
    notice = nullptr;
    parent = nullptr;
}

void AsyncSnakState::dismiss(const std::shared_ptr<AsyncSnakState>& state) {
    // Set before the call is queued, so that show_modal can see the dismissal even if the queued
    // part has not run yet.
    state->dismissed.store(true);
    // The captured shared pointer keeps the state alive even if the AsyncSnakDialog is gone by
    // then.
    call_after([state] {
        if (SnakDialog* n = state->notice.get()) {
            if (n->IsModal()) {
                n->EndModal(wxID_CANCEL);
                return;  // show_modal finishes the job once the loop has ended
            }
            n->Hide();
            n->Destroy();
        }
        if (wxWindow* p = state->parent.get()) p->Enable();
        // The weak references are let go here, on the GUI thread that made them.
        state->notice = nullptr;
        state->parent = nullptr;
    });
}

}  // namespace detail

}  // namespace lexivore::gui

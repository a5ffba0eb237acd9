/*
 * Keeps the GUI running through errors and ends it the same way for a termination signal and for
 * the desktop's session end. Exceptions from event handlers and queued calls are caught in the
 * overrides and logged by OnExceptionInMainLoop, after which the loop goes on. Both kinds of end
 * request arrive at end_session, which sends the shutdown signal, ends modal dialogs, destroys the
 * top-level windows and stops the main loop.
 */
#include "lexivore/app/app.h"

#include <csignal>
#include <exception>
#include <vector>

#include <gtk/gtk.h>
#include <wx/dialog.h>
#include <wx/toplevel.h>

#include "lexivore/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/service/service_handler.h"
#include "lexivore/signals.h"
#include "lexivore/utils/gui_thread_safe.h"

namespace lexivore {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("app");
    return *logger;
}

// Called by the toolkit from the event loop, not in signal context.
void on_termination_signal(int signal_number) {
    log().info("Received signal {}: ending the session.", signal_number);
    if (auto* application = lexivore_app()) application->end_session();
}

// Native dialogs run loops of their own that would keep the main loop from ending.
void end_modal_dialogs() {
    // A modal dialog ends with the cancel result, so the code waiting in ShowModal takes its
    // cancel path. Modeless dialogs are left for end_session to destroy.
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    }
    // Dialogs made directly with GTK are not in wxTopLevelWindows and need this second pass. They
    // get the response that closing their window would give.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        if (GTK_IS_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            gtk_dialog_response(GTK_DIALOG(it->data), GTK_RESPONSE_DELETE_EVENT);
        }
    }
    g_list_free(toplevels);
}
}  // namespace

LexivoreApp::LexivoreApp() { utils::set_gui_application(this); }

LexivoreApp::~LexivoreApp() { utils::set_gui_application(nullptr); }

bool LexivoreApp::OnInit() {
    Bind(wxEVT_END_SESSION, &LexivoreApp::onEndSession, this);
    SetSignalHandler(SIGTERM, &on_termination_signal);
    // Ctrl+C in the terminal we were started from ends the session the same way.
    SetSignalHandler(SIGINT, &on_termination_signal);
    SetSignalHandler(SIGHUP, &on_termination_signal);
    return true;
}

void LexivoreApp::OnAssertFailure(const wxChar* file, int line, const wxChar*, const wxChar* cond,
                                  const wxChar* msg) {
    log().warn("{}, line {}:\nassert {}: {}\n{}", wxString(file).utf8_string(), line,
                  wxString(cond).utf8_string(), wxString(msg).utf8_string(),
                  current_stack_trace(1));
}

// Rethrows the current exception to learn its type, so call it only while one is being handled, as
// the catch blocks below do; with none, `throw;` ends the program. Returning true keeps the main
// loop running.
bool LexivoreApp::OnExceptionInMainLoop() {
    try {
        throw;
    } catch (const std::exception& error) {
        log_exception(log(), "Unhandled error in an event handler", error);
    } catch (...) {
        log().error("Unhandled error of unknown type in an event handler");
    }
    return true;
}

void LexivoreApp::OnUnhandledException() { OnExceptionInMainLoop(); }

void LexivoreApp::ProcessPendingEvents() {
    try {
        wxApp::ProcessPendingEvents();
    } catch (...) {
        // The failed event is already off the queue; the rest run on the next turn.
        OnExceptionInMainLoop();
    }
}

void LexivoreApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor,
                                   wxEvent& event) const {
    try {
        wxApp::CallEventHandler(handler, functor, event);
    } catch (...) {
        const_cast<LexivoreApp*>(this)->OnExceptionInMainLoop();
    }
}

int LexivoreApp::OnExit() {
    wxApp::OnExit();
    return app.exit_code;
}

void LexivoreApp::onEndSession(wxCloseEvent& event) {
    end_session();
    // Marks the event as handled, so that the toolkit's default end-session handling does not
    // follow.
    event.Skip(false);
}

void LexivoreApp::end_session() {
    signals::app_shuttingdown.send(this);
    if (session_ending_) return;
    session_ending_ = true;
    end_modal_dialogs();
    // A copy, because destroying windows can change the global list while the loop walks it.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows) window->Destroy();
    ExitMainLoop();
}

// Null when there is no application object or it is of another class.
LexivoreApp* lexivore_app() { return dynamic_cast<LexivoreApp*>(wxApp::GetInstance()); }

}  // namespace lexivore

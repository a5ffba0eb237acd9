// The GUI application object. Everything reaches the main window and the service handler through
// it (lexivore_app()).
#pragma once

#include <memory>

#include <wx/app.h>

class wxCloseEvent;

namespace lexivore::gui::book_viewer {
class BookViewerWindow;
}
namespace lexivore::service {
class ServiceHandler;
}

namespace lexivore {

// Locale: the application never sets one of its own (wxApp sets none, and wxGTK 3.2 already
// keeps GTK from calling setlocale at its initialisation); localisation sets it.
class LexivoreApp : public wxApp {
public:
    LexivoreApp();
    ~LexivoreApp() override;

    // Binds the session end, and SIGTERM, SIGINT and SIGHUP, to onEndSession.
    bool OnInit() override;
    // A toolkit assertion: logged as a warning with the call stack; the program goes on.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override;
    // Logs the error of an event handler and goes on.
    bool OnExceptionInMainLoop() override;
    // Queued calls (CallAfter) and handlers run from the queue are not guarded by the toolkit on
    // GTK: an error there would end the main loop. These catch it and go on.
    void ProcessPendingEvents() override;
    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor,
                          wxEvent& event) const override;
    void OnUnhandledException() override;
    int OnExit() override;

    // The session ends (or the process is asked to terminate): "app/shuttingdown" is sent and
    // the main loop ends.
    void onEndSession(wxCloseEvent& event);
    void end_session();

    gui::book_viewer::BookViewerWindow* mainFrame = nullptr;
    std::unique_ptr<service::ServiceHandler> service_handler;

private:
    bool session_ending_ = false;
};

// The running application object, or none.
LexivoreApp* lexivore_app();

}  // namespace lexivore

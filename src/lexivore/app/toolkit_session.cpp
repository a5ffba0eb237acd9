/*
 * Brings the GUI toolkit up in the constructor and down in the destructor, with `started_` telling
 * the destructor whether there is anything to clean up.
 */
#include "lexivore/app/toolkit_session.h"

#include <wx/init.h>

#include "lexivore/app/app.h"
#include "lexivore/errors.h"
#include "lexivore/service/service_handler.h"

namespace lexivore {

ToolkitSession::ToolkitSession(int& argc, char** argv) {
    redirect_toolkit_output();
    application_ = new LexivoreApp;
    application_->SetUseBestVisual(true);
    wxApp::SetInstance(application_);
    if (!wxEntryStart(argc, argv)) {
        wxApp::SetInstance(nullptr);
        delete application_;
        throw RuntimeError("Failed to initialise the GUI toolkit");
    }
    started_ = true;
    if (!application_->CallOnInit()) throw RuntimeError("The application object failed to start");
}

ToolkitSession::~ToolkitSession() {
    if (!started_) return;
    // wxEntryCleanup deletes the application object, so its service handler is ended first, while
    // the object and the toolkit still exist.
    application_->service_handler.reset();
    wxEntryCleanup();
}

}  // namespace lexivore

// The main window. At this stage it is the frame with its content view; the reader, the table of
// contents, the menus and the toolbar join it with the reading road.
#pragma once

#include <optional>
#include <string>

#include <wx/frame.h>

class wxTextCtrl;

namespace lexivore {
class EBookReader;
}
namespace lexivore::document {
class DocumentUri;
}
namespace lexivore::service {
class ServiceHandler;
}

namespace lexivore::gui::book_viewer {

class BookViewerWindow : public wxFrame {
public:
    BookViewerWindow(wxWindow* parent, const wxString& title);

    // After every service is registered: gathers the services' menus, then sends
    // "reader/unloaded" so that everything starts in its no-document state.
    void finalize_gui_creation(service::ServiceHandler& services);

    // Opens a document in this window.
    void open_uri(const document::DocumentUri& uri);

    // A message box over the window, shown on the GUI thread's next turn so that the caller's
    // event ends first.
    void notify_user(const std::string& title, const std::string& message, long icon);

    // The base64 URI of the open document for a restart to reopen (its position saved), or none.
    std::optional<std::string> document_for_restart();

    // None until the reading controller joins the window.
    EBookReader* reader() const { return reader_; }

    wxTextCtrl* contentTextCtrl = nullptr;

private:
    EBookReader* reader_ = nullptr;
};

}  // namespace lexivore::gui::book_viewer

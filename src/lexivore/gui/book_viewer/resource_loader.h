// Opens a document URI into the main window: fast formats are read at once on the GUI thread,
// slow ones on the worker pool behind a busy notice; every failure becomes a message box.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "lexivore/document/document_uri.h"

namespace lexivore::gui::book_viewer {

class BookViewerWindow;

class ResourceLoader {
public:
    // Does all its work here; a slow read goes on after the constructor returns.
    ResourceLoader(BookViewerWindow& view, const document::DocumentUri& uri, std::function<void()> callback = {});

    // The user's answer for a failure of opening `uri` (on the GUI thread).
    static void handle_failure(BookViewerWindow& view, const document::DocumentUri& uri, std::exception_ptr error);
};

}  // namespace lexivore::gui::book_viewer

// Opens a document URI into the main window through the reader's opening ladder: fast formats
// are read at once on the GUI thread, slow ones on the worker pool behind a busy notice; the
// messages of a failure wait for the events already queued.
#pragma once

#include <exception>
#include <functional>

#include "lexivore/document/document_uri.h"

namespace lexivore::gui::book_viewer {

class BookViewerWindow;

class ResourceLoader {
public:
    // A slow read goes on after this returns.
    static void open(BookViewerWindow& view, const document::DocumentUri& uri, std::function<void()> callback = {});

    // The user's answer for a failure of opening `uri` (on the GUI thread).
    static void handle_failure(BookViewerWindow& view, const document::DocumentUri& uri, std::exception_ptr error);
};

}  // namespace lexivore::gui::book_viewer

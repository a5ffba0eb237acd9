/*
 * Connects the opening ladder to the main window by giving it hooks for queued steps, menu
 * refreshes and background reads. Both entry points build a fresh ladder and hand it the URI. The
 * hooks hold the window weakly, because their work can finish after the window has closed.
 */
#include "lexivore/gui/book_viewer/resource_loader.h"

#include <atomic>
#include <memory>

#include <wx/weakref.h>

#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/file_menu.h"
#include "lexivore/gui/call_after.h"
#include "lexivore/gui/dialogs.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/open_ladder.h"

namespace lexivore::gui::book_viewer {

namespace {

// The window's part of the ladder: its event queue and its busy notice, each step dropped once
// the window is gone.
OpenLadder ladder_in(BookViewerWindow& view) {
    // Turns null when the window is destroyed. The hooks copy it by value, since they outlive this
    // function.
    wxWeakRef<BookViewerWindow> window(&view);
    OpenLadder::Hooks hooks;
    hooks.later = [window](std::function<void()> step) {
        // The window is tested when the step runs, not when it is queued, as it may close in
        // between.
        call_after([window, step = std::move(step)] {
            if (window) step();
        });
    };
    hooks.lists_changed = [window] {
        if (!window || window->fileMenu == nullptr) return;
        window->fileMenu->rebuild_pinned_list();
        window->fileMenu->rebuild_recent_list();
    };
    hooks.read_in_background = [window](OpenLadder::Read read, OpenLadder::ReadDone done,
                                        OpenLadder::ReadDropped dropped) {
        if (!window) return;
        // Shared with the worker: set when the user dismisses the notice, which gives up this open.
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        AsyncSnakDialog<UriResolver::Result>(
            std::move(read),
            [window, cancelled, done = std::move(done),
             dropped = std::move(dropped)](const Future<UriResolver::Result>& finished) {
                UriResolver::Result result;
                // Stays null when the read succeeds. A failure is carried as a value so that the
                // ladder receives it as an argument instead of an exception leaving this callback.
                std::exception_ptr error;
                try {
                    result = finished.get();
                } catch (...) {
                    error = std::current_exception();
                }
                // A read that finishes after a dismissal is not opened: its result is discarded,
                // and `dropped` gets only the error, null if the read succeeded.
                if (!window || cancelled->load()) {
                    dropped(error);
                    return;
                }
                done(std::move(result), error);
            },
            wxString::FromUTF8(_("Opening document, please wait...")), window.get(),
            [cancelled] {
                cancelled->store(true);
                return true;
            });
    };
    return OpenLadder(view, std::move(hooks));
}

}  // namespace

void ResourceLoader::open(BookViewerWindow& view, const document::DocumentUri& uri, std::function<void()> callback) {
    // The ladder is a temporary that ends with this statement, even while a slow read goes on.
    ladder_in(view).open(uri, std::move(callback));
}

void ResourceLoader::handle_failure(BookViewerWindow& view, const document::DocumentUri& uri,
                                    std::exception_ptr error) {
    ladder_in(view).handle_failure(uri, std::move(error));
}

}  // namespace lexivore::gui::book_viewer

// The opening ladder: what the reader makes of a document URI the user asked for. It resolves
// and reads the URI, gives the document to the view, and answers every failure: the password
// prompt (again after a wrong password), the choice of an archive's member, one message per
// kind of error and, for a missing document opened from a list, the offer to remove it from
// the lists. It talks to the window only through the view; the window lends it the waiting
// (the busy notice, the worker thread, the queue of its event loop).
#pragma once

#include <exception>
#include <functional>

#include "lexivore/document/document_uri.h"
#include "lexivore/reader/reader_uri_resolver.h"
#include "lexivore/reader/view.h"

namespace lexivore {

class OpenLadder {
  public:
    using Read = std::function<UriResolver::Result()>;
    // The read's result, or the error it raised.
    using ReadDone = std::function<void(UriResolver::Result result, std::exception_ptr error)>;
    // What became of a read nobody waits for any more: the error it raised, or none.
    using ReadDropped = std::function<void(std::exception_ptr error)>;

    struct Hooks {
        // For formats read off the GUI thread: runs `read` there, then `done` back on the GUI
        // thread; `dropped` instead when the user gave up waiting or the view is gone. None:
        // reads at once.
        std::function<void(Read read, ReadDone done, ReadDropped dropped)> read_in_background;
        // Runs `step` on the GUI thread after the events already queued (the message of a
        // failure comes after the question about the lists). None: at once.
        std::function<void(std::function<void()> step)> later;
        // After an entry was removed from the recent and pinned lists.
        std::function<void()> lists_changed;
    };

    explicit OpenLadder(View& view, Hooks hooks = {});

    // Reads `uri`, loads the document into the view and then calls `callback`; a failure of
    // either is answered as handle_failure does.
    void open(const document::DocumentUri& uri, std::function<void()> callback = {}) const;
    // The user's answer for a failure of opening `uri`.
    void handle_failure(const document::DocumentUri& uri, std::exception_ptr error) const;
    // Asks for the password of a locked document, telling of a wrong one first, and opens the
    // URI again with it; a cancel ends the attempt.
    static void decrypt_document(View& view, const document::DocumentUri& uri);

  private:
    void run_later(std::function<void()> step) const;
    void finish(const document::DocumentUri& uri, UriResolver::Result result,
                const std::function<void()>& callback) const;
    void choose_member(const document::DocumentUri& uri,
                       const std::vector<std::string>& members) const;
    void offer_removal_from_lists(const document::DocumentUri& uri) const;

    View& view_;
    Hooks hooks_;
};

}  // namespace lexivore

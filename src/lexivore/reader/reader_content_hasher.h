// The content hash of a newly met book, computed away from the GUI thread: the first page is
// shown without waiting for every page's text, and the book's records follow once the hash is
// known.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lexivore::document {
class BaseDocument;
}

namespace lexivore {

class ContentHasher {
  public:
    // Runs on the GUI thread, never after cancel(); none: no hash (a blank book, or one that
    // failed to hash, which is logged).
    using Done = std::function<void(std::optional<std::string> hash)>;

    virtual ~ContentHasher() = default;
    // Starts on the document as it stands now (called on the GUI thread); a hash still
    // running is cancelled first.
    virtual void start(const document::BaseDocument& document, Done done) = 0;
    // Stops the hash in progress; its `done` is not called.
    virtual void cancel() = 0;
    // Lets the hash in progress run to its end apart from this hasher, so a book closed early
    // still gets its records: its result goes to `done` instead, and start() and cancel() no
    // longer stop it. False when no hash is in progress.
    virtual bool finish(Done done) = 0;
    // For the end of the program, when the event loop may run no more: waits up to `bound` for
    // the hashes finish() let go, hands those that end in time to their `done` on the calling
    // thread, and stops the rest without calling theirs.
    virtual void finish_now(std::chrono::milliseconds bound) = 0;
};

// Hashes in a worker child that rebuilds the document, so a long or hostile book neither holds
// the GUI thread nor shares the open document's state; cancel() stops the child.
std::unique_ptr<ContentHasher> make_child_content_hasher();

}  // namespace lexivore

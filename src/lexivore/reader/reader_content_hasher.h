// The content hash of a newly met book, computed away from the GUI thread: the first page is
// shown without waiting for every page's text, and the book's records follow once the hash is
// known.
#pragma once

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
};

// Hashes in a worker child that rebuilds the document, so a long or hostile book neither holds
// the GUI thread nor shares the open document's state; cancel() stops the child.
std::unique_ptr<ContentHasher> make_child_content_hasher();

}  // namespace lexivore

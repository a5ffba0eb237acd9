// Turns a URI into a document through the format registry, following redirects.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "lexivore/document/document_transfer.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::document {

class BaseDocument;
class ChangeDocument;

// The same bound as the reader's opening chain.
inline constexpr int kMaxDocumentRedirects = 4;

// How a caller steers the chain of reads; a hook left empty does what create_document does.
// A step is a redirect or a fallback: together they count towards kMaxDocumentRedirects.
struct DocumentChain {
    // Steps taken before this read began.
    int steps_taken = 0;
    // A redirect back to a URI already tried is refused as a loop.
    bool refuse_loops = true;
    // A URI whose format has no document class: throws the error to report.
    std::function<void(const DocumentUri& uri)> unsupported_format;
    // A failed read (not a redirect, not the document's construction): throws the error to
    // report instead; returning keeps the error as it is.
    std::function<void(std::exception_ptr error)> map_read_error;
    // A redirect past the limit: throws the error to report.
    std::function<void(std::exception_ptr redirect)> too_many_redirects;
    // Where a redirect from `from` leads.
    std::function<DocumentUri(const DocumentUri& from, const ChangeDocument& change)> redirect_to;
    // A failed step with steps to spare (its error already mapped): the URI to read next, none
    // to let the error out.
    std::function<std::optional<DocumentUri>(const DocumentUri& failed, std::exception_ptr error)>
        fallback;
};

// With read, a ChangeDocument is followed to its new URI (at most kMaxDocumentRedirects times,
// and never back to a URI already tried); the result is the target's document. Without read
// nothing is read and nothing redirects.
std::shared_ptr<BaseDocument> create_document(const DocumentUri& uri, bool read = true);
// The same in a child process: the payload goes to the first document before it reads.
std::shared_ptr<BaseDocument> create_document(const DocumentTransfer& transfer, bool read = true);
// Reads along the chain the caller steers. The document finally read keeps the folders of the
// files extracted on the way to it; a failed read drops them.
std::shared_ptr<BaseDocument> create_document(const DocumentTransfer& transfer, bool read,
                                              const DocumentChain& chain);

}  // namespace lexivore::document

// Turns a URI into a document through the format registry, following redirects.
#pragma once

#include <memory>

#include "lexivore/document/document_transfer.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::document {

class BaseDocument;

// The same bound as the reader's opening chain.
inline constexpr int kMaxDocumentRedirects = 4;

// With read, a ChangeDocument is followed to its new URI (at most kMaxDocumentRedirects times,
// and never back to a URI already tried); the result is the target's document. Without read
// nothing is read and nothing redirects.
std::shared_ptr<BaseDocument> create_document(const DocumentUri& uri, bool read = true);
// The same in a child process: the payload goes to the first document before it reads.
std::shared_ptr<BaseDocument> create_document(const DocumentTransfer& transfer, bool read = true);

}  // namespace lexivore::document

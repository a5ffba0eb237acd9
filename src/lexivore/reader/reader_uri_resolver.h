// Turns a document URI into a read document: the registered class reads it along the chain of
// create_document, which this adds fallbacks to (at most kMaxFallbacks steps after the first
// read, redirects and fallbacks sharing one count), and document errors become the reader's own.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/document/create_document.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/reader/reader_errors.h"

namespace lexivore::document {
class BaseDocument;
}

namespace lexivore {

// Every registered format in registration order (format name in each entry's `format`).
std::vector<std::shared_ptr<const document::FormatInfo>> get_document_format_info();

// A resolver holds no state beyond its fields: a failing chain leaves nothing behind. It may
// run on any thread.
class UriResolver {
  public:
    static constexpr int kMaxFallbacks = document::kMaxDocumentRedirects;

    // The document and the URI that was asked for (the first resolver's URI).
    using Result = std::pair<std::shared_ptr<document::BaseDocument>, document::DocumentUri>;

    // UnsupportedDocumentError when no class is registered for the URI's format.
    explicit UriResolver(document::DocumentUri uri, int num_fallbacks = 0,
                         std::optional<document::DocumentUri> original_uri = std::nullopt);
    // The string form; ReaderError "Failed to parse document uri <text>" when it does not parse.
    explicit UriResolver(std::string_view uri, int num_fallbacks = 0,
                         std::optional<document::DocumentUri> original_uri = std::nullopt);

    // The class asks to be read off the GUI thread.
    bool should_read_async() const;

    // Reads, following the chain. Raises the reader's errors, the archive and restriction
    // errors of the documents unchanged, or DecryptionRequired (which never falls back: the
    // window asks for the password and opens the same URI again). Neither does an encrypted
    // archive that cannot be read here. The document returned keeps the folders of the files
    // extracted on the way to it.
    Result read_document() const;

    const document::DocumentUri& uri() const { return uri_; }
    int num_fallbacks() const { return num_fallbacks_; }
    const document::DocumentUri& original_uri() const { return original_uri_; }
    const std::shared_ptr<const document::FormatInfo>& document_cls() const {
        return document_cls_;
    }

  private:
    document::DocumentUri uri_;
    int num_fallbacks_;
    document::DocumentUri original_uri_;
    std::shared_ptr<const document::FormatInfo> document_cls_;
};

}  // namespace lexivore

/*
 * Constructs the document errors that carry data beside their message, deriving the text from the
 * arguments before moving them into members.
 */
#include "lexivore/document/errors.h"

#include <utility>

namespace lexivore::document {

namespace {

// The quoted form of a name as the error text shows it: 'a.epub'.
std::string quoted(const std::string& text) {
    const bool has_single = text.find('\'') != std::string::npos;
    const bool has_double = text.find('"') != std::string::npos;
    // Double quotes are used only when the text has a single quote and no double one: it's.epub
    // comes out as "it's.epub", while a name with both kinds stays in single quotes and has its
    // own single quotes escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        if (c == '\\' || c == quote) out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}

std::string multiple_documents_text(const std::vector<std::string>& names) {
    if (names.empty()) return "ArchiveContainsMultipleDocuments: []";
    return "ArchiveContainsMultipleDocuments: [" + quoted(names.front()) + ",...]";
}

}  // namespace

DocumentEncryptedError::DocumentEncryptedError(std::shared_ptr<BaseDocument> document)
    : DocumentError(""), document_(std::move(document)) {}

ArchiveContainsMultipleDocuments::ArchiveContainsMultipleDocuments(std::vector<std::string> document_list)
    : DocumentError(multiple_documents_text(document_list)), document_list_(std::move(document_list)) {}

ChangeDocument::ChangeDocument(DocumentUri old_uri, DocumentUri new_uri, std::string reason,
                               std::shared_ptr<const utils::TemporaryFolder> temporary_folder)
    : LexivoreError(reason),
      old_uri_(std::move(old_uri)),
      new_uri_(std::move(new_uri)),
      reason_(std::move(reason)),
      temporary_folder_(std::move(temporary_folder)) {
    // Works on the members, not the parameters, because both addresses have been moved from by the
    // time the body runs.
    new_uri_.set_fallback_uri(old_uri_);
}

}  // namespace lexivore::document

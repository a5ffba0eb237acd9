// The document error family, the not-supported error and the redirect ChangeDocument.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/errors.h"

namespace lexivore::document {

class BaseDocument;

LEXIVORE_DEFINE_ERROR(DocumentError, LexivoreError);
LEXIVORE_DEFINE_ERROR(DocumentIOError, DocumentError);
LEXIVORE_DEFINE_ERROR(DocumentRestrictedError, DocumentError);
LEXIVORE_DEFINE_ERROR(PaginationError, DocumentError);
LEXIVORE_DEFINE_ERROR(UnsupportedDocumentFormatError, DocumentError);
LEXIVORE_DEFINE_ERROR(ArchiveContainsNoDocumentsError, DocumentError);

// A password is needed, or the one given in "decryption_key" is wrong.
class DocumentEncryptedError : public DocumentError {
public:
    explicit DocumentEncryptedError(std::shared_ptr<BaseDocument> document = nullptr);
    const std::shared_ptr<BaseDocument>& document() const { return document_; }
    const char* type_name() const noexcept override { return "DocumentEncryptedError"; }

private:
    std::shared_ptr<BaseDocument> document_;
};

class ArchiveContainsMultipleDocuments : public DocumentError {
public:
    explicit ArchiveContainsMultipleDocuments(std::vector<std::string> document_list);
    const std::vector<std::string>& document_list() const { return document_list_; }
    const char* type_name() const noexcept override { return "ArchiveContainsMultipleDocuments"; }

private:
    std::vector<std::string> document_list_;
};

// An operation the format does not offer; callers catch exactly this to fall back quietly.
LEXIVORE_DEFINE_ERROR(NotSupportedError, LexivoreError);

// Not a DocumentError: a handler of document errors must never swallow a redirect.
class ChangeDocument : public LexivoreError {
public:
    // new_uri gets old_uri as its fallback.
    ChangeDocument(DocumentUri old_uri, DocumentUri new_uri, std::string reason);
    const DocumentUri& old_uri() const { return old_uri_; }
    const DocumentUri& new_uri() const { return new_uri_; }
    const std::string& reason() const { return reason_; }
    const char* type_name() const noexcept override { return "ChangeDocument"; }

private:
    DocumentUri old_uri_;
    DocumentUri new_uri_;
    std::string reason_;
};

}  // namespace lexivore::document

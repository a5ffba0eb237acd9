// The document error family, the not-supported error and the redirect ChangeDocument.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/errors.h"
#include "lexivore/utils/temporary_folder.h"

namespace lexivore::document {

class BaseDocument;

LEXIVORE_DEFINE_ERROR(DocumentError, LexivoreError);
LEXIVORE_DEFINE_ERROR(DocumentIOError, DocumentError);
LEXIVORE_DEFINE_ERROR(DocumentRestrictedError, DocumentError);
LEXIVORE_DEFINE_ERROR(PaginationError, DocumentError);
LEXIVORE_DEFINE_ERROR(UnsupportedDocumentFormatError, DocumentError);
LEXIVORE_DEFINE_ERROR(ArchiveContainsNoDocumentsError, DocumentError);
// An archive whose members are encrypted in a way this program cannot decrypt at all (RAR):
// asking for a password would not help.
LEXIVORE_DEFINE_ERROR(EncryptedArchiveNotSupportedError, DocumentError);
// The file is there but its converter (Pandoc) failed on it; the message carries the
// converter's own error.
LEXIVORE_DEFINE_ERROR(DocumentConversionError, DocumentError);
// The file, or a part of it, would decode past what its format may hold in memory.
LEXIVORE_DEFINE_ERROR(DocumentTooLargeError, DocumentError);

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
    // new_uri gets old_uri as its fallback. A folder the new document's file lives in travels
    // with the redirect, so that whoever reads that document keeps the folder while it is open.
    ChangeDocument(DocumentUri old_uri, DocumentUri new_uri, std::string reason,
                   std::shared_ptr<const utils::TemporaryFolder> temporary_folder = nullptr);
    const DocumentUri& old_uri() const { return old_uri_; }
    const DocumentUri& new_uri() const { return new_uri_; }
    const std::string& reason() const { return reason_; }
    const std::shared_ptr<const utils::TemporaryFolder>& temporary_folder() const { return temporary_folder_; }
    const char* type_name() const noexcept override { return "ChangeDocument"; }

private:
    DocumentUri old_uri_;
    DocumentUri new_uri_;
    std::string reason_;
    std::shared_ptr<const utils::TemporaryFolder> temporary_folder_;
};

}  // namespace lexivore::document

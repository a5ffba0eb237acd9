#include "lexivore/reader/reader_uri_resolver.h"

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/logger.h"

namespace lexivore {

using document::DocumentUri;

namespace {

DocumentUri parse_uri(std::string_view text) {
    try {
        return DocumentUri::from_uri_string(text);
    } catch (...) {
        throw ReaderError("Failed to parse document uri " + std::string(text),
                          std::current_exception());
    }
}

// A password reaches the member of a container through the redirect: the window only ever
// reopens the URI it asked for.
DocumentUri carry_password(const DocumentUri& from, DocumentUri to) {
    if (from.view_args.decryption_key && !to.view_args.decryption_key) {
        to.view_args.decryption_key = from.view_args.decryption_key;
    }
    if (from.view_args.n_attempts && !to.view_args.n_attempts) {
        to.view_args.n_attempts = from.view_args.n_attempts;
    }
    return to;
}

}  // namespace

std::vector<std::shared_ptr<const document::FormatInfo>> get_document_format_info() {
    return document::document_classes();
}

UriResolver::UriResolver(DocumentUri uri, int num_fallbacks,
                         std::optional<DocumentUri> original_uri)
    : uri_(std::move(uri)),
      num_fallbacks_(num_fallbacks),
      original_uri_(original_uri ? std::move(*original_uri) : uri_) {
    document_cls_ = document::get_document_class_given_format(uri_.format);
    if (!document_cls_ || !document_cls_->factory) {
        throw UnsupportedDocumentError("Could not open document from uri " + uri_.to_uri_string() +
                                       ". The format is not supported.");
    }
}

UriResolver::UriResolver(std::string_view uri, int num_fallbacks,
                         std::optional<DocumentUri> original_uri)
    : UriResolver(parse_uri(uri), num_fallbacks, std::move(original_uri)) {}

bool UriResolver::should_read_async() const { return document_cls_->should_read_async(); }

std::shared_ptr<document::BaseDocument> UriResolver::read_step() const {
    // A failure of the construction itself is not mapped.
    std::shared_ptr<document::BaseDocument> doc = document_cls_->factory(uri_);
    try {
        doc->read();
        return doc;
    } catch (const document::DocumentEncryptedError&) {
        throw DecryptionRequired();
    } catch (const document::DocumentIOError&) {
        throw ResourceDoesNotExist("Failed to load document", std::current_exception());
    } catch (const document::ArchiveContainsNoDocumentsError&) {
        throw;
    } catch (const document::ArchiveContainsMultipleDocuments&) {
        throw;
    } catch (const document::DocumentRestrictedError&) {
        throw;
    } catch (const document::EncryptedArchiveNotSupportedError&) {
        throw;
    } catch (const document::ChangeDocument&) {
        throw;
    } catch (...) {
        throw ReaderError("Failed to open document", std::current_exception());
    }
}

UriResolver::Result UriResolver::read_document() const {
    static const auto log = get_logger("reader");
    // One resolver per step; each next one counts one step more. The next one is built in full
    // before it replaces the current one, whose fields it copies.
    std::optional<UriResolver> next;
    const UriResolver* current = this;
    // Folders of files extracted along the chain: the document finally read keeps them; a
    // failed read drops them, and with them the extracted files.
    std::vector<std::shared_ptr<const utils::TemporaryFolder>> folders;
    while (true) {
        try {
            auto document = current->read_step();
            for (auto& folder : folders) document->hold_temporary_folder(std::move(folder));
            return Result(std::move(document), current->original_uri_);
        } catch (const document::ChangeDocument& change) {
            if (change.temporary_folder()) folders.push_back(change.temporary_folder());
            if (current->num_fallbacks_ >= kMaxFallbacks) {
                throw ReaderError("Failed to open document", std::current_exception());
            }
            log->info("Document redirected to {}: {}", change.new_uri().to_uri_string(),
                      change.reason());
            next = UriResolver(carry_password(current->uri_, change.new_uri()),
                               current->num_fallbacks_ + 1, current->original_uri_);
        } catch (const DecryptionRequired&) {
            throw;
        } catch (const document::EncryptedArchiveNotSupportedError&) {
            // The source would only lead to the same archive again.
            throw;
        } catch (...) {
            folders.clear();
            const auto fallback = current->uri_.fallback_uri();
            if (!fallback || current->num_fallbacks_ >= kMaxFallbacks) throw;
            log->info("Failed to read {}; trying its fallback {}", current->uri_.to_uri_string(),
                      fallback->to_uri_string());
            next = UriResolver(*fallback, current->num_fallbacks_ + 1, current->original_uri_);
        }
        current = &*next;
    }
}

}  // namespace lexivore

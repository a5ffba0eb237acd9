#include "lexivore/reader/reader_uri_resolver.h"

#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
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

[[noreturn]] void throw_unsupported(const DocumentUri& uri) {
    throw UnsupportedDocumentError("Could not open document from uri " + uri.to_uri_string() +
                                   ". The format is not supported.");
}

// The reader's own errors for a failed read; the errors the window tells apart pass unchanged.
void map_read_error(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const document::DocumentEncryptedError&) {
        throw DecryptionRequired();
    } catch (const document::DocumentIOError&) {
        throw ResourceDoesNotExist("Failed to load document", error);
    } catch (const document::ArchiveContainsNoDocumentsError&) {
        throw;
    } catch (const document::ArchiveContainsMultipleDocuments&) {
        throw;
    } catch (const document::DocumentRestrictedError&) {
        throw;
    } catch (const document::EncryptedArchiveNotSupportedError&) {
        throw;
    } catch (const document::DocumentConversionError&) {
        throw;
    } catch (...) {
        throw ReaderError("Failed to open document", error);
    }
}

std::optional<DocumentUri> fallback_of(const DocumentUri& failed, std::exception_ptr error) {
    static const auto log = get_logger("reader");
    try {
        std::rethrow_exception(error);
    } catch (const DecryptionRequired&) {
        // The window asks for the password and opens the same URI again.
        return std::nullopt;
    } catch (const document::EncryptedArchiveNotSupportedError&) {
        // The source would only lead to the same archive again.
        return std::nullopt;
    } catch (...) {
    }
    auto fallback = failed.fallback_uri();
    if (!fallback) return std::nullopt;
    log->info("Failed to read {}; trying its fallback {}", failed.to_uri_string(),
              fallback->to_uri_string());
    return fallback;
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
    if (!document_cls_ || !document_cls_->factory) throw_unsupported(uri_);
}

UriResolver::UriResolver(std::string_view uri, int num_fallbacks,
                         std::optional<DocumentUri> original_uri)
    : UriResolver(parse_uri(uri), num_fallbacks, std::move(original_uri)) {}

bool UriResolver::should_read_async() const { return document_cls_->should_read_async(); }

UriResolver::Result UriResolver::read_document() const {
    document::DocumentChain chain;
    chain.steps_taken = num_fallbacks_;
    // A failed target falls back to its source, which may redirect to it again: the step
    // limit ends that, not a loop check.
    chain.refuse_loops = false;
    chain.unsupported_format = throw_unsupported;
    chain.map_read_error = map_read_error;
    chain.too_many_redirects = [](std::exception_ptr redirect) {
        throw ReaderError("Failed to open document", std::move(redirect));
    };
    chain.redirect_to = [](const DocumentUri& from, const document::ChangeDocument& change) {
        return carry_password(from, change.new_uri());
    };
    chain.fallback = fallback_of;
    return Result(
        document::create_document(document::DocumentTransfer{uri_, std::nullopt}, true, chain),
        original_uri_);
}

}  // namespace lexivore

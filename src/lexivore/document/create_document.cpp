/*
 * Opens a URI by looking up its format, building the document and reading it, in one loop where
 * each pass tries one URI. A redirect or a granted fallback sets the next URI and adds one to a
 * shared step count, which bounds the loop. Folders collected from redirects pass to the document
 * whose read succeeds. The shorter overloads run the same loop with empty hooks.
 */
#include "lexivore/document/create_document.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/logger.h"

namespace lexivore::document {

namespace {

void check_file_size(const FormatInfo& info, const DocumentUri& uri) {
    if (info.max_file_bytes == 0 || uri.path.empty()) return;
    std::error_code ec;
    const auto size = std::filesystem::file_size(uri.path, ec);
    // A size that cannot be obtained lets the file pass, leaving the outcome to read(); a file
    // exactly at the limit passes too.
    if (ec || size <= info.max_file_bytes) return;
    throw DocumentTooLargeError(fmt::format("{} holds {} bytes; a {} document may hold at most {}", uri.path, size,
                                            info.format, info.max_file_bytes));
}

}  // namespace

std::shared_ptr<BaseDocument> create_document(const DocumentTransfer& transfer, bool read,
                                              const DocumentChain& chain) {
    DocumentUri current = transfer.uri;
    std::vector<std::string> tried{current.to_bare_uri_string()};
    // Folders of extracted files along the way; the document finally read keeps them.
    std::vector<std::shared_ptr<const utils::TemporaryFolder>> folders;
    for (int steps = chain.steps_taken;; ++steps) {
        const auto info = get_document_class_given_format(current.format);
        if (!info || !info->factory) {
            if (chain.unsupported_format) chain.unsupported_format(current);
            // This stands outside the try below, so the fallback hook is not asked about an
            // unknown format.
            throw UnsupportedDocumentFormatError(fmt::format("Document Format {} is not supported.", current.format));
        }
        try {
            std::shared_ptr<BaseDocument> document = info->factory(current);
            // True on the first pass alone, because each later one has a higher count; the payload
            // belongs to the document of the original URI.
            if (steps == chain.steps_taken && transfer.payload) document->accept_transfer_payload(*transfer.payload);
            if (!read) return document;
            try {
                check_file_size(*info, current);
                document->read();
            } catch (const ChangeDocument&) {
                // Sent on past the catch-all, so that map_read_error does not treat a redirect as
                // a failure.
                throw;
            } catch (...) {
                if (chain.map_read_error) chain.map_read_error(std::current_exception());
                throw;
            }
            for (auto& folder : folders) document->hold_temporary_folder(std::move(folder));
            return document;
        } catch (const ChangeDocument& change) {
            // Held here, the folder outlives the exception, so the file in it is still there for
            // the next pass.
            if (change.temporary_folder()) folders.push_back(change.temporary_folder());
            get_logger("document")->info("Document redirected to {}: {}", change.new_uri().to_uri_string(),
                                          change.reason());
            // With steps_taken at 0, redirects at steps 0 to 3 are followed and one at step 4
            // throws. A throw from this handler bypasses the catch-all beside it, so neither this
            // error nor a loop reaches the fallback.
            if (steps + 1 > kMaxDocumentRedirects) {
                if (chain.too_many_redirects) chain.too_many_redirects(std::current_exception());
                throw DocumentError(fmt::format("Too many redirects while opening {}", transfer.uri.to_uri_string()));
            }
            const std::string next = change.new_uri().to_bare_uri_string();
            if (chain.refuse_loops) {
                if (std::find(tried.begin(), tried.end(), next) != tried.end()) {
                    throw DocumentError(fmt::format("Redirect loop while opening {}", transfer.uri.to_uri_string()));
                }
                tried.push_back(next);
            }
            current = chain.redirect_to ? chain.redirect_to(current, change) : change.new_uri();
        } catch (...) {
            // What was extracted for the failed document goes with it.
            folders.clear();
            if (!chain.fallback || steps >= kMaxDocumentRedirects) throw;
            const auto next = chain.fallback(current, std::current_exception());
            if (!next) throw;
            current = *next;
        }
    }
}

std::shared_ptr<BaseDocument> create_document(const DocumentTransfer& transfer, bool read) {
    return create_document(transfer, read, DocumentChain{});
}

std::shared_ptr<BaseDocument> create_document(const DocumentUri& uri, bool read) {
    return create_document(DocumentTransfer{uri, std::nullopt}, read);
}

}  // namespace lexivore::document

/*
 * Worker-side bodies for document search, export and hashing, and the function that ties each body
 * to its task name. Most start from a transfer record, which create_document turns into a live
 * document, and pass results on as the search or export yields them.
 */
#include "lexivore/document/document_tasks.h"

#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/export.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

Generator<std::vector<SearchResult>> document_search_task(DocumentTransfer document, SearchRequest request) {
    auto results = search_book(create_document(document), std::move(request), true);
    while (auto page = results.next()) co_yield std::move(*page);
}

// A plain function, not a coroutine: the text is converted at the call, before a first result is
// asked for.
Generator<std::vector<SearchResult>> single_page_search_task(std::string text, SearchRequest request) {
    return search_single_page_document(utils::utf8_to_utf32(text), std::move(request));
}

Generator<std::size_t> document_export_task(DocumentTransfer document, std::string target) {
    auto progress = export_to_plain_text(create_document(document), std::move(target), true);
    while (auto done = progress.next()) co_yield *done;
}

Generator<std::string> document_content_hash_task(DocumentTransfer document) {
    auto book = create_document(document);
    std::string hash;
    try {
        hash = book->get_content_hash().value_or("");
    } catch (...) {
        book->close();
        throw;
    }
    // Closed before the yield, so a consumer that stops after the one item leaves no document
    // open.
    book->close();
    co_yield std::move(hash);
}

void register_document_worker_tasks() {
    register_worker_task(kDocumentSearchTask, &document_search_task);
    register_worker_task(kSinglePageSearchTask, &single_page_search_task);
    register_worker_task(kDocumentExportTask, &document_export_task);
    register_worker_task(kDocumentContentHashTask, &document_content_hash_task);
}

}  // namespace lexivore::document

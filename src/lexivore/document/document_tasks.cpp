#include "lexivore/document/document_tasks.h"

#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/export.h"

namespace lexivore::document {

Generator<std::vector<SearchResult>> document_search_task(DocumentTransfer document, SearchRequest request) {
    auto results = search_book(create_document(document), std::move(request), true);
    while (auto page = results.next()) co_yield std::move(*page);
}

Generator<std::vector<SearchResult>> single_page_search_task(std::u32string text, SearchRequest request) {
    return search_single_page_document(std::move(text), std::move(request));
}

Generator<std::size_t> document_export_task(DocumentTransfer document, std::filesystem::path target) {
    auto progress = export_to_plain_text(create_document(document), std::move(target), true);
    while (auto done = progress.next()) co_yield *done;
}

}  // namespace lexivore::document

// The bodies of the "document-search" and "document-export" child processes: the document is
// rebuilt from what crossed, worked on, and always closed at the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lexivore/document/document_transfer.h"
#include "lexivore/concurrency_generator.h"
#include "lexivore/document/search.h"

namespace lexivore::document {

inline constexpr const char* kDocumentSearchProcessName = "document-search";
inline constexpr const char* kDocumentExportProcessName = "document-export";

Generator<std::vector<SearchResult>> document_search_task(DocumentTransfer document, SearchRequest request);
// Single-page documents send only the requested slice of their text.
Generator<std::vector<SearchResult>> single_page_search_task(std::u32string text, SearchRequest request);
Generator<std::size_t> document_export_task(DocumentTransfer document, std::filesystem::path target);

}  // namespace lexivore::document

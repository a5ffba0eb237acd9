// The bodies of the "document-search" and "document-export" child processes: the document is
// rebuilt from what crossed, worked on, and always closed at the end.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_transfer.h"
#include "lexivore/document/msgpack_adaptors.h"
#include "lexivore/document/search.h"

namespace lexivore::document {

inline constexpr const char* kDocumentSearchProcessName = "document-search";
inline constexpr const char* kDocumentExportProcessName = "document-export";
inline constexpr const char* kDocumentHashProcessName = "document-hash";

Generator<std::vector<SearchResult>> document_search_task(DocumentTransfer document, SearchRequest request);
// Single-page documents send only the requested slice of their text (UTF-8 on the pipe).
Generator<std::vector<SearchResult>> single_page_search_task(std::string text, SearchRequest request);
Generator<std::size_t> document_export_task(DocumentTransfer document, std::string target);
// One item: the content hash, empty when the document has none.
Generator<std::string> document_content_hash_task(DocumentTransfer document);

inline constexpr WorkerTask<std::vector<SearchResult>(DocumentTransfer, SearchRequest)>
    kDocumentSearchTask{"document.search"};
inline constexpr WorkerTask<std::vector<SearchResult>(std::string, SearchRequest)>
    kSinglePageSearchTask{"document.search_single_page"};
inline constexpr WorkerTask<std::size_t(DocumentTransfer, std::string)> kDocumentExportTask{
    "document.export"};
inline constexpr WorkerTask<std::string(DocumentTransfer)> kDocumentContentHashTask{
    "document.content_hash"};

// Makes the tasks above runnable in this process's worker children.
void register_document_worker_tasks();

}  // namespace lexivore::document

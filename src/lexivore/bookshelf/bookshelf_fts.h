// The full-text index over the stored pages (FTS5, external content read from the page view).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

namespace lexivore::bookshelf {

struct Document;

struct FullTextSearchResult {
    std::int64_t document_id = 0;
    std::int64_t page_id = 0;
    std::int64_t page_index = 0;
    std::optional<std::string> document_title;
    std::optional<std::string> snippet;

    std::optional<Document> document() const;
};

class DocumentFTSIndex {
public:
    // Indexes every stored page of one document from the view, in the caller's transaction.
    static void add_document_to_search_index(SQLite::Database& db, std::int64_t document_id);
    // Merges the index segments (FTS5 "optimize").
    static void optimize(SQLite::Database& db);
    static void optimize();

    // `column` is "document_title" or "content". A term FTS5 rejects is cleaned, and quoted as a
    // phrase when it is still rejected; the term only ever reaches FTS5 as a bound value.
    static std::vector<FullTextSearchResult> perform_search(SQLite::Database& db, std::string_view column,
                                                            std::string term);
    // `field` is "title" (one hit per document, its best) or "content" (every page).
    static std::vector<FullTextSearchResult> search_for_term(std::string term, std::string_view field = "content");

    // Whether FTS5 accepts `term` as a query expression.
    static bool is_valid_query(SQLite::Database& db, const std::string& term);
    // Characters the query syntax rejects outside a phrase become spaces.
    static std::string clean_term(std::string_view term);
    // The term as one double-quoted phrase.
    static std::string quote_phrase(std::string_view term);
};

}  // namespace lexivore::bookshelf

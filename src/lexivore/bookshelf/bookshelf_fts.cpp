/*
 * Runs word searches over the stored pages through the SQLite FTS5 table document_fts_index and
 * keeps that index filled. A search enters at search_for_term, which maps the public field name to
 * a column and calls perform_search inside one read transaction. There the term is tried as an
 * FTS5 expression, then cleaned, then quoted as a phrase, so ordinary typing still gives a query
 * FTS5 can parse. Index rows use the page id as their rowid, which is how a hit leads back to its
 * page.
 */
#include "lexivore/bookshelf/bookshelf_fts.h"

#include <set>

#include <fmt/format.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/bookshelf_models.h"
#include "lexivore/errors.h"
#include "lexivore/utils/text.h"

namespace lexivore::bookshelf {

// Does a fresh read on each call, and gives nullopt when the document row is gone by then.
std::optional<Document> FullTextSearchResult::document() const { return Document::get_by_id(document_id); }

// The pages must already be stored, since the rows are selected from the view. Entries made
// earlier for the same document have to be removed first, as Document::change_title does.
void DocumentFTSIndex::add_document_to_search_index(SQLite::Database& db, std::int64_t document_id) {
    SQLite::Statement insert(db,
                             "INSERT INTO document_fts_index (rowid, page_number, document_id, document_title, "
                             "content) SELECT page_id, page_number, document_id, document_title, content "
                             "FROM vw_document_page WHERE document_id = ?");
    insert.bind(1, document_id);
    insert.exec();
}

void DocumentFTSIndex::optimize(SQLite::Database& db) {
    // FTS5 takes commands as an insert into the column named after the table; no row is added.
    db.exec("INSERT INTO document_fts_index(document_fts_index) VALUES('optimize')");
}

void DocumentFTSIndex::optimize() {
    bookshelf_write("Optimizing the bookshelf index", [](SQLite::Database& db) { optimize(db); });
}

bool DocumentFTSIndex::is_valid_query(SQLite::Database& db, const std::string& term) {
    try {
        SQLite::Statement probe(db, "SELECT 1 FROM document_fts_index WHERE document_fts_index MATCH ? LIMIT 1");
        // FTS5 parses the MATCH text when the statement is stepped, not when it is prepared, so
        // the probe has to run. A term that parses but matches nothing is still valid.
        probe.bind(1, term);
        (void)probe.executeStep();
        return true;
    } catch (const SQLite::Exception&) {
        return false;
    }
}

std::string DocumentFTSIndex::clean_term(std::string_view term) {
    // Barewords are letters, digits, "_" and anything outside ASCII; the rest is syntax.
    std::string out;
    out.reserve(term.size());
    for (const char c : term) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte: every byte of a multibyte UTF-8 character is 0x80 or above, so such
        // characters stay whole. Quotes and "*" are kept for phrases and prefix searches.
        // "foo-bar" becomes "foo bar", which FTS5 reads as both words in any position.
        const bool keep = u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') ||
                          (u >= 'A' && u <= 'Z') || c == '_' || c == '"' || c == '*';
        out.push_back(keep ? c : ' ');
    }
    return out;
}

std::string DocumentFTSIndex::quote_phrase(std::string_view term) {
    std::string out = "\"";
    for (const char c : term) {
        // A quote inside an FTS5 string is written twice: say "hi" becomes "say ""hi""".
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    out += '"';
    return out;
}

std::vector<FullTextSearchResult> DocumentFTSIndex::perform_search(SQLite::Database& db, std::string_view column,
                                                                   std::string term) {
    // snippet() wants the column's position in the index table, counted from 0: page_number,
    // document_id, document_title, content.
    int column_index = 0;
    if (column == "document_title") column_index = 2;
    else if (column == "content") column_index = 3;
    else throw ValueError(fmt::format("Not a searchable column: {}", column));

    if (term.find_first_not_of(" \t\r\n") == std::string::npos) return {};
    if (!is_valid_query(db, term)) {
        term = clean_term(term);
        // With only blanks, quotes and stars left there is no word to look for, so "***" finds
        // nothing instead of raising an error.
        if (term.find_first_not_of(" \t\r\n\"*") == std::string::npos) return {};
        // Keywords, an odd quote or a stray "*" survive cleaning: search the words as a phrase.
        if (!is_valid_query(db, term)) {
            std::string words;
            for (const char c : term) words.push_back(c == '"' || c == '*' ? ' ' : c);
            term = quote_phrase(words);
        }
    }
    // snippet() accepts at most 64 tokens. The size is the term's length in code points plus 8, so
    // "whale" asks for 5 + 8 = 13.
    const std::int64_t snippet_size =
        std::min<std::int64_t>(64, static_cast<std::int64_t>(utils::utf8_to_utf32(term).size()) + 8);

    // The column name and index come from the fixed pair above, never from the caller's text.
    SQLite::Statement query(
        db, fmt::format("SELECT rowid, page_number, document_id, document_title, "
                        "snippet(document_fts_index, {0}, '', '', '', ?) FROM document_fts_index "
                        "WHERE {1} MATCH ? ORDER BY bm25(document_fts_index) ASC",
                        column_index, column));
    // The snippet size is parameter 1 because its placeholder stands in the select list, ahead of
    // the one in WHERE.
    query.bind(1, snippet_size);
    query.bind(2, term);
    std::vector<FullTextSearchResult> out;
    while (query.executeStep()) {
        FullTextSearchResult hit;
        hit.page_id = query.getColumn(0).getInt64();
        hit.page_index = query.getColumn(1).getInt64();
        hit.document_id = query.getColumn(2).getInt64();
        if (!query.getColumn(3).isNull()) hit.document_title = query.getColumn(3).getString();
        if (!query.getColumn(4).isNull()) hit.snippet = query.getColumn(4).getString();
        out.push_back(std::move(hit));
    }
    return out;
}

std::vector<FullTextSearchResult> DocumentFTSIndex::search_for_term(std::string term, std::string_view field) {
    std::string_view column;
    if (field == "title") column = "document_title";
    else if (field == "content") column = "content";
    else throw ValueError(fmt::format("Not a search field: {}", field));
    auto hits = bookshelf_read("Searching the bookshelf", [&](SQLite::Database& db) {
        // One read transaction: every row comes from the same state of the file.
        db.exec("BEGIN");
        try {
            auto found = perform_search(db, column, std::move(term));
            db.exec("COMMIT");
            return found;
        } catch (...) {
            // The transaction must be closed on failure too, or a later BEGIN on this connection
            // would fail. The first exception is the one passed on.
            try {
                db.exec("ROLLBACK");
            } catch (const std::exception&) {
                // Already rolled back by the failure itself.
            }
            throw;
        }
    });
    if (field == "title") {
        std::set<std::int64_t> seen;
        // bm25() gives better matches smaller values, so hits arrive best first and the first one
        // seen for a document is the one to keep. Document ids 7, 3, 7 come out as 7, 3.
        std::erase_if(hits, [&](const FullTextSearchResult& hit) { return !seen.insert(hit.document_id).second; });
    }
    return hits;
}

}  // namespace lexivore::bookshelf

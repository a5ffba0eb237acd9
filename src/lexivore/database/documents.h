// Operations on the document records (Book, DocumentPositionInfo, RecentDocument,
// PinnedDocument). Each public helper is one write transaction on the calling thread's
// connection that has committed when it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "lexivore/database/records.h"
#include "lexivore/database/repository.h"
#include "lexivore/database/session.h"

namespace lexivore::database {

template <class R>
concept DocumentKind = std::is_base_of_v<DocumentRecord, R>;

// The record whose title, URI and hash all equal the given ones, else a new one, saved.
// Several matching records raise DatabaseError.
template <DocumentKind R>
R get_or_create_document(SQLite::Database& db, const std::string& title, const std::string& uri,
                         const std::optional<std::string>& content_hash) {
    auto found = select_records<R>(db, "WHERE title = ? AND uri = ? AND content_hash IS ? LIMIT 2",
                                   title, uri, content_hash);
    if (found.size() > 1) {
        throw DatabaseError("Several " + table_name<R>() + " records match " + uri);
    }
    if (!found.empty()) return found.front();
    R record;
    record.title = title;
    record.uri = uri;
    record.content_hash = content_hash;
    insert_record(db, record);
    return record;
}

template <DocumentKind R>
R get_or_create_document(const std::string& title, const std::string& uri,
                         const std::optional<std::string>& content_hash) {
    return write_transaction("Cannot save a document record", [&](SQLite::Database& db) {
        return get_or_create_document<R>(db, title, uri, content_hash);
    });
}

template <DocumentKind R>
std::optional<R> find_document_by_uri(SQLite::Database& db, const std::string& uri) {
    return select_first<R>(db, "WHERE uri = ?", uri);
}

// Records whose URI, without its query, is `bare_uri`: the URI itself or the URI followed by
// "?" and arguments. Compared as exact text (a range on the unique index), never with LIKE,
// whose wildcards could match other files. In stored row order.
template <DocumentKind R>
std::vector<R> find_documents_by_bare_uri(SQLite::Database& db, const std::string& bare_uri) {
    // Every text that starts with "<bare>?" sorts at or after it and before "<bare>@".
    return select_records<R>(db, "WHERE uri = ? OR (uri >= ? AND uri < ?) ORDER BY id", bare_uri,
                             bare_uri + "?", bare_uri + "@");
}

template <DocumentKind R>
std::vector<R> find_documents_by_hash(SQLite::Database& db, const std::string& content_hash) {
    return select_records<R>(db, "WHERE content_hash = ? ORDER BY id", content_hash);
}

template <DocumentKind R>
int delete_documents_by_bare_uri(SQLite::Database& db, const std::string& bare_uri) {
    return execute(db,
                   "DELETE FROM " + table_name<R>() + " WHERE uri = ? OR (uri >= ? AND uri < ?)",
                   bare_uri, bare_uri + "?", bare_uri + "@");
}

// Deletes every record of the kind.
template <DocumentKind R>
void clear_all() {
    write_transaction("Cannot clear " + table_name<R>(),
                      [](SQLite::Database& db) { delete_all_records<R>(db); });
}

// Stores the position by the record's id on the calling thread's own connection, durable when
// it returns, and shows it in `record`. Returns false when the row no longer exists.
bool save_position(DocumentPositionInfo& record, std::int64_t page, std::int64_t position);
bool save_position(std::int64_t record_id, std::int64_t page, std::int64_t position);

// `last_opened_on` becomes now.
void record_open(RecentDocument& record);

// Set or clear `is_pinned`; nothing when it already has that value.
void pin(PinnedDocument& record);
void unpin(PinnedDocument& record);

}  // namespace lexivore::database

/*
 * Maps an opened document to one stored record, by storage URI or by content hash, and folds
 * further matches into it. find_or_create_book and find_or_create_position_info build the key with
 * storage_key and run find_or_create_document_record in a write transaction, while
 * find_or_create_list_row works on the connection it is given. Both templates gather candidates
 * with URI matches first, merge the rest into the front one and end in finish_merge. The hash is
 * computed on demand, so a URI match that already stores one spares that work.
 */
#include "lexivore/database/document_identity.h"

#include <algorithm>

#include "lexivore/database/annotations.h"
#include "lexivore/database/session.h"
#include "lexivore/logger.h"

namespace lexivore::database {

// Setting value_ here means get() never calls the empty compute function, even when the given
// value is nullopt: "known to have no hash" counts as an answer.
ContentHash ContentHash::known(std::optional<std::string> value) {
    ContentHash hash([] { return std::optional<std::string>(); });
    hash.value_ = std::move(value);
    return hash;
}

const std::optional<std::string>& ContentHash::get() {
    // The outer optional tells whether the computation ran, the inner one whether it gave a hash.
    // A nullopt result is therefore remembered and not tried again.
    if (!value_) value_ = compute_();
    return *value_;
}

namespace {
template <class R>
bool contains_id(const std::vector<R>& records, std::int64_t id) {
    return std::any_of(records.begin(), records.end(), [&](const R& r) { return r.id == id; });
}

// Deletes the duplicates, then writes what changed in the kept record.
template <class R>
R finish_merge(SQLite::Database& db, const R& stored, R kept, const std::vector<R>& duplicates) {
    // Deletion comes first because the kept record may be about to take the URI of a duplicate,
    // and URIs are unique.
    for (const auto& duplicate : duplicates) delete_record<R>(db, duplicate.id);
    update_record(db, stored, kept);
    return kept;
}
}  // namespace

template <class R>
requires std::is_same_v<R, Book> || std::is_same_v<R, DocumentPositionInfo> R
find_or_create_document_record(SQLite::Database& db, const std::string& title, const UriKey& key,
                               ContentHash& content_hash, const StoredUriFormat& format_of) {
    const auto uri_record = find_document_by_uri<R>(db, key.uri);
    // A hash stored with the URI record is taken as it stands; the document's own is asked for
    // when there is no such record or it has no hash.
    const std::optional<std::string> hash =
        uri_record && uri_record->content_hash ? uri_record->content_hash : content_hash.get();
    std::vector<R> candidates;
    if (uri_record) candidates.push_back(*uri_record);
    if (hash) {
        for (auto& record : find_documents_by_hash<R>(db, *hash)) {
            if (contains_id(candidates, record.id)) continue;
            // Equal content in another format stays a separate record. A stored URI that does not
            // parse gives nullopt, which equals no format, so that record is left alone.
            if (record.uri == key.uri || format_of(record.uri) == key.format) {
                candidates.push_back(std::move(record));
            }
        }
    }
    if (candidates.empty()) {
        R record;
        record.title = title;
        record.uri = key.uri;
        record.content_hash = hash;
        insert_record(db, record);
        return record;
    }
    // The URI record when there is one, else the lowest id: both are first in the list (no
    // other candidate can hold the storage URI, which is unique).
    const R stored = candidates.front();
    // The edits go to a copy, since update_record needs the untouched stored state to tell what
    // changed.
    R kept = stored;
    const std::vector<R> duplicates(candidates.begin() + 1, candidates.end());
    for (const auto& duplicate : duplicates) {
        if constexpr (std::is_same_v<R, Book>) {
            // Must run before finish_merge deletes the duplicate, or its annotations would still
            // refer to the deleted book.
            move_annotations(db, duplicate.id, kept.id);
        } else {
            const std::pair<std::int64_t, std::int64_t> origin{0, 0};
            // A kept position is replaced only while it is at the origin, so the first duplicate
            // with progress wins: kept (0, 0) with duplicates (0, 0), (12, 340) and (3, 5) ends at
            // (12, 340).
            if (kept.get_last_position() == origin && duplicate.get_last_position() != origin) {
                kept.last_page = duplicate.last_page;
                kept.last_position = duplicate.last_position;
            }
        }
    }
    kept.title = title;
    if (!kept.content_hash) kept.content_hash = hash;
    // For a record found by its hash this moves it to the URI the document has now, so a renamed
    // file keeps its record.
    kept.uri = key.uri;
    return finish_merge(db, stored, std::move(kept), duplicates);
}

template <class R>
requires std::is_same_v<R, RecentDocument> || std::is_same_v<R, PinnedDocument> R
find_or_create_list_row(SQLite::Database& db, const std::string& title, const UriKey& key,
                        ContentHash& content_hash, const StoredUriFormat& format_of) {
    // Every row of the same format and path is a candidate, the first one the URI row: two
    // of them (with and without opener arguments) would otherwise clash on the unique URI
    // once the kept row takes the storage URI.
    auto candidates = find_documents_by_bare_uri<R>(db, key.bare);
    // Only the front row's stored hash is considered; when it has none, the document's own is used
    // even if a later row stores one.
    const std::optional<std::string> hash = !candidates.empty() && candidates.front().content_hash
                                                ? candidates.front().content_hash
                                                : content_hash.get();
    if (hash) {
        for (auto& row : find_documents_by_hash<R>(db, *hash)) {
            if (contains_id(candidates, row.id)) continue;
            if (format_of(row.uri) == key.format) candidates.push_back(std::move(row));
        }
    }
    if (candidates.empty()) return get_or_create_document<R>(db, title, key.uri, hash);

    const R stored = candidates.front();
    R kept = stored;
    const std::vector<R> duplicates(candidates.begin() + 1, candidates.end());
    for (const auto& duplicate : duplicates) {
        // The latest opening time wins, and a row without one loses to any row that has it.
        if (duplicate.last_opened_on &&
            (!kept.last_opened_on || *duplicate.last_opened_on > *kept.last_opened_on)) {
            kept.last_opened_on = duplicate.last_opened_on;
        }
        if constexpr (std::is_same_v<R, PinnedDocument>) {
            // Pinned if any merged row was, with the highest order: an unpinned row of order 2 and
            // a pinned one of order 5 give pinned, order 5.
            kept.is_pinned = kept.is_pinned || duplicate.is_pinned;
            kept.pinning_order = std::max(kept.pinning_order, duplicate.pinning_order);
        }
    }
    kept.title = title;
    kept.uri = key.uri;
    if (!kept.content_hash) kept.content_hash = hash;
    return finish_merge(db, stored, std::move(kept), duplicates);
}

// Drops the arguments that say where to open the document, so opening it at page 3 and later at
// page 40 leads to the same record. Other arguments stay part of the URI.
document::DocumentUri storage_uri(const document::DocumentUri& uri) {
    document::DocumentUri stored = uri;
    stored.openner_args.erase("page");
    stored.openner_args.erase("position");
    return stored;
}

UriKey storage_key(const document::DocumentUri& uri) {
    const auto stored = storage_uri(uri);
    return UriKey{stored.to_uri_string(), stored.to_bare_uri_string(), stored.format};
}

// A bad stored URI is logged and skipped, so one such row does not abort the lookup that came
// across it.
std::optional<document::DocumentUri> parse_stored_uri(const std::string& stored_uri) {
    try {
        return document::DocumentUri::from_uri_string(stored_uri);
    } catch (const std::exception& e) {
        get_logger("database")
            ->warn("Skipping a stored document whose URI does not parse: {}", e.what());
        return std::nullopt;
    }
}

std::optional<std::string> stored_uri_format(const std::string& stored_uri) {
    auto uri = parse_stored_uri(stored_uri);
    if (!uri) return std::nullopt;
    return std::move(uri->format);
}

namespace {
template <class R>
R find_or_create_for(const DocumentIdentity& document) {
    // Lookup, merge and deletion share one transaction, so a failure midway leaves no half-merged
    // records. A content hash not yet computed may be computed while it is open.
    return write_transaction("Cannot find the document's record", [&](SQLite::Database& db) {
        return find_or_create_document_record<R>(db, document.title, storage_key(document.uri),
                                                 document.content_hash, stored_uri_format);
    });
}
}  // namespace

Book find_or_create_book(const DocumentIdentity& document) {
    return find_or_create_for<Book>(document);
}

DocumentPositionInfo find_or_create_position_info(const DocumentIdentity& document) {
    return find_or_create_for<DocumentPositionInfo>(document);
}

// Repeats the exact-URI lookup of find_or_create_document_record without writing: true when the
// book or the position record is missing or has no hash, the cases in which that function asks for
// the document's hash.
bool records_need_content_hash(const document::DocumentUri& uri) {
    try {
        auto& db = connection();
        const std::string key = storage_key(uri).uri;
        const auto book = find_document_by_uri<Book>(db, key);
        if (!book || !book->content_hash) return true;
        const auto position = find_document_by_uri<DocumentPositionInfo>(db, key);
        return !position || !position->content_hash;
    } catch (const SQLite::Exception& e) {
        throw_database_error("Cannot find the document's record", e);
    }
}

// The templates are defined in this source file, so other files can link only to the
// instantiations listed here; a further record type needs its own line as well as a place in the
// requires clause.
template Book find_or_create_document_record<Book>(SQLite::Database&, const std::string&,
                                                   const UriKey&, ContentHash&,
                                                   const StoredUriFormat&);
template DocumentPositionInfo find_or_create_document_record<DocumentPositionInfo>(
    SQLite::Database&, const std::string&, const UriKey&, ContentHash&, const StoredUriFormat&);
template RecentDocument find_or_create_list_row<RecentDocument>(SQLite::Database&,
                                                                const std::string&, const UriKey&,
                                                                ContentHash&,
                                                                const StoredUriFormat&);
template PinnedDocument find_or_create_list_row<PinnedDocument>(SQLite::Database&,
                                                                const std::string&, const UriKey&,
                                                                ContentHash&,
                                                                const StoredUriFormat&);

}  // namespace lexivore::database

/*
 * Keeps the recent and pinned lists by finding a document's single row and then stamping, pinning
 * or reading it. Additions, pinning and the pinned check all go through get_document_unique, so
 * each of them may create or merge rows. Removal deletes by bare URI instead, and the listings
 * read rows in SQL order and drop those whose URI does not parse.
 */
#include "lexivore/database/recents.h"

#include "lexivore/database/documents.h"

namespace lexivore::database {

namespace {
// `clause` is pasted into the SQL, so pass only constant text.
template <class R>
std::vector<ListedDocument<R>> list_rows(std::string_view clause, std::size_t limit) {
    return read_query("Cannot read the " + table_name<R>() + " list", [&](SQLite::Database& db) {
        std::vector<ListedDocument<R>> out;
        SQLite::Statement s(db, "SELECT " + column_list<R>() + " FROM " + table_name<R>() + " " +
                                    std::string(clause));
        // The limit counts accepted rows, which a LIMIT in the SQL could not do: with limit 10 and
        // two unparsable URIs among the first 12 rows, 10 are still returned.
        while (out.size() < limit && s.executeStep()) {
            auto record = read_record<R>(s);
            if (auto uri = parse_stored_uri(record.uri)) {
                out.push_back({std::move(record), std::move(*uri)});
            }
        }
        return out;
    });
}

template <class R>
void remove_rows(const document::DocumentUri& uri) {
    write_transaction("Cannot remove a document from " + table_name<R>(),
                      [&](SQLite::Database& db) {
                          delete_documents_by_bare_uri<R>(db, uri.to_bare_uri_string());
                      });
}
}  // namespace

template <class R>
requires std::is_same_v<R, RecentDocument> || std::is_same_v<R, PinnedDocument> R
get_document_unique(const DocumentIdentity& document) {
    // A write transaction even for a lookup, because the row may have to be created, merged or
    // refreshed.
    return write_transaction("Cannot find a listed document", [&](SQLite::Database& db) {
        return find_or_create_list_row<R>(db, document.title, storage_key(document.uri),
                                          document.content_hash, stored_uri_format);
    });
}

// The template body is visible only here, so other source files link to these two instantiations.
template RecentDocument get_document_unique<RecentDocument>(const DocumentIdentity&);
template PinnedDocument get_document_unique<PinnedDocument>(const DocumentIdentity&);

RecentDocument add_to_recents(const DocumentIdentity& document) {
    // Encloses both the lookup and the stamp, which enter write_transaction themselves, so this
    // relies on such calls nesting.
    return write_transaction("Cannot add a recent document", [&](SQLite::Database&) {
        auto row = get_document_unique<RecentDocument>(document);
        record_open(row);
        return row;
    });
}

void remove_from_recents(const document::DocumentUri& uri) { remove_rows<RecentDocument>(uri); }
void remove_from_pinned(const document::DocumentUri& uri) { remove_rows<PinnedDocument>(uri); }

PinnedDocument pin(const DocumentIdentity& document) {
    return write_transaction("Cannot pin a document", [&](SQLite::Database&) {
        auto row = get_document_unique<PinnedDocument>(document);
        pin(row);
        return row;
    });
}

// Keeps the row and clears its flag, unlike remove_from_pinned, which deletes it.
PinnedDocument unpin(const DocumentIdentity& document) {
    return write_transaction("Cannot unpin a document", [&](SQLite::Database&) {
        auto row = get_document_unique<PinnedDocument>(document);
        unpin(row);
        return row;
    });
}

// May write, since the lookup creates a missing row.
bool is_pinned(const DocumentIdentity& document) {
    return get_document_unique<PinnedDocument>(document).is_pinned;
}

std::vector<ListedDocument<RecentDocument>> get_recents(std::size_t limit) {
    // SQLite sorts NULL lowest, so rows without an opening time come last; the id settles ties.
    return list_rows<RecentDocument>("ORDER BY last_opened_on DESC, id DESC", limit);
}

std::vector<ListedDocument<PinnedDocument>> get_pinned(std::size_t limit) {
    return list_rows<PinnedDocument>(
        "WHERE is_pinned ORDER BY last_opened_on DESC, pinning_order DESC, id DESC", limit);
}

void clear_recents() { clear_all<RecentDocument>(); }
void clear_pinned() { clear_all<PinnedDocument>(); }

}  // namespace lexivore::database

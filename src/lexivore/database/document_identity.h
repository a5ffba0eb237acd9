// Finding the one record of a document again after its file was moved, copied or renamed:
// by URI, else by content hash, merging the duplicates such moves leave behind.
//
// Two rules: the reader's own records (Book, DocumentPositionInfo) match the exact storage
// URI and keep a candidate by hash only when its format is the same or its URI is the storage
// URI; the recent and pinned lists (recents.h) match the URI without its query.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <SQLiteCpp/Database.h>

#include "lexivore/database/documents.h"
#include "lexivore/database/records.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::database {

// The document's content hash, computed on first need and at most once (absent included), so
// that the lookups of one open share a single computation.
class ContentHash {
  public:
    using Compute = std::function<std::optional<std::string>()>;
    explicit ContentHash(Compute compute) : compute_(std::move(compute)) {}
    // A hash already known (or known to be absent).
    static ContentHash known(std::optional<std::string> value);

    const std::optional<std::string>& get();
    bool computed() const noexcept { return value_.has_value(); }

  private:
    Compute compute_;
    std::optional<std::optional<std::string>> value_;
};

// What the lookups compare of a document's URI (already reduced to its storage form).
struct UriKey {
    std::string uri;     // the full string form, as stored
    std::string bare;    // the string form without its query
    std::string format;  // the format key
};

// The format of a stored URI text, or nothing when the text does not parse.
using StoredUriFormat = std::function<std::optional<std::string>(const std::string& stored_uri)>;

// The one Book or DocumentPositionInfo record of the document, created or merged and
// refreshed; runs in the caller's transaction.
template <class R>
requires std::is_same_v<R, Book> || std::is_same_v<R, DocumentPositionInfo> R
find_or_create_document_record(SQLite::Database& db, const std::string& title, const UriKey& key,
                               ContentHash& content_hash, const StoredUriFormat& format_of);

// The one RecentDocument or PinnedDocument row of the document, created or merged and
// refreshed; runs in the caller's transaction.
template <class R>
requires std::is_same_v<R, RecentDocument> || std::is_same_v<R, PinnedDocument> R
find_or_create_list_row(SQLite::Database& db, const std::string& title, const UriKey& key,
                        ContentHash& content_hash, const StoredUriFormat& format_of);

// The URI without the opener arguments "page" and "position" (a search hit's place, a QRead
// import's offset), keeping "reading_mode", "fallback_uri" and any other. Records store and
// match this form, so a document opened once at a hit does not reopen there for ever.
document::DocumentUri storage_uri(const document::DocumentUri& uri);

// The comparison key of the storage form of `uri`.
UriKey storage_key(const document::DocumentUri& uri);

// A stored URI text parsed; nothing (and a log line) when it does not parse.
std::optional<document::DocumentUri> parse_stored_uri(const std::string& stored_uri);
std::optional<std::string> stored_uri_format(const std::string& stored_uri);

// What the lookups need of the open document.
struct DocumentIdentity {
    // As requested, opener arguments included.
    document::DocumentUri uri;
    // The metadata title.
    std::string title;
    // Shared by the lookups of one open.
    ContentHash& content_hash;
};

// The open document's Book and DocumentPositionInfo records, each found or created and
// committed in its own write transaction.
Book find_or_create_book(const DocumentIdentity& document);
DocumentPositionInfo find_or_create_position_info(const DocumentIdentity& document);

// Whether those two lookups would need the content hash: true unless both records are stored
// under the document's storage URI with a hash. Reads only.
bool records_need_content_hash(const document::DocumentUri& uri);

}  // namespace lexivore::database

// The recent and pinned documents of the File menu: one row per document in each list,
// found again after a move by content hash. GUI thread; every call commits before returning.
#pragma once

#include <cstddef>
#include <vector>

#include "lexivore/database/document_identity.h"
#include "lexivore/database/records.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::database {

// A listed row with its URI parsed.
template <class R>
struct ListedDocument {
    R record;
    document::DocumentUri uri;
};

// The one row of the kind for the document, after merging; created when none matches.
template <class R>
requires std::is_same_v<R, RecentDocument> || std::is_same_v<R, PinnedDocument> R
get_document_unique(const DocumentIdentity& document);

// The document's recent row, opened now.
RecentDocument add_to_recents(const DocumentIdentity& document);
// Delete every row whose URI is `uri` ignoring opener arguments.
void remove_from_recents(const document::DocumentUri& uri);
void remove_from_pinned(const document::DocumentUri& uri);

PinnedDocument pin(const DocumentIdentity& document);
PinnedDocument unpin(const DocumentIdentity& document);
// Creates the (unpinned) row when missing.
bool is_pinned(const DocumentIdentity& document);

// Newest first; rows whose URI does not parse are skipped with a log line.
std::vector<ListedDocument<RecentDocument>> get_recents(std::size_t limit = 10);
// Pinned rows, newest first, ties by the highest pinning order.
std::vector<ListedDocument<PinnedDocument>> get_pinned(std::size_t limit = 10);

void clear_recents();
// Unpinned rows included.
void clear_pinned();

}  // namespace lexivore::database

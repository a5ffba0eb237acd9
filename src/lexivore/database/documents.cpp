/*
 * Changes single fields of document records inside write transactions and then mirrors them in the
 * caller's struct. Pinning and opening edit a copy of the struct and hand the old and new versions
 * to update_record. The reading position goes straight to its row by id, so it can also be saved
 * without holding a record.
 */
#include "lexivore/database/documents.h"

#include "lexivore/logger.h"

namespace lexivore::database {

namespace {
// The caller's struct is replaced only after update_record returns, so an update that throws
// leaves it as it was.
template <class R, class Change>
void change_record(R& record, std::string_view action, Change&& change) {
    write_transaction(action, [&](SQLite::Database& db) {
        R after = record;
        change(after);
        update_record(db, record, after);
        record = std::move(after);
    });
}

void set_pinned(PinnedDocument& record, bool pinned) {
    if (record.is_pinned == pinned) return;
    change_record(record, "Cannot change a pinned document",
                  [&](PinnedDocument& r) { r.is_pinned = pinned; });
}
}  // namespace

bool save_position(std::int64_t record_id, std::int64_t page, std::int64_t position) {
    return write_transaction("Cannot save the reading position", [&](SQLite::Database& db) {
        // IS NOT also counts a NULL column as different. Saving page 3, position 120 twice changes
        // 0 rows the second time, so the row is then looked up to tell that case from a deleted
        // one.
        execute(db,
                "UPDATE document_position_info SET last_page = ?, last_position = ? "
                "WHERE id = ? AND (last_page IS NOT ? OR last_position IS NOT ?)",
                page, position, record_id, page, position);
        // The row exists when it was changed now or already held the position.
        return db.getChanges() > 0 || get_record<DocumentPositionInfo>(db, record_id).has_value();
    });
}

bool save_position(DocumentPositionInfo& record, std::int64_t page, std::int64_t position) {
    const bool saved = save_position(record.id, page, position);
    if (saved) {
        record.last_page = page;
        record.last_position = position;
    } else {
        get_logger("database")->warn("The position record {} no longer exists", record.id);
    }
    return saved;
}

void record_open(RecentDocument& record) {
    change_record(record, "Cannot update a recent document",
                  [](RecentDocument& r) { r.last_opened_on = utc_now(); });
}

void pin(PinnedDocument& record) { set_pinned(record, true); }
void unpin(PinnedDocument& record) { set_pinned(record, false); }

}  // namespace lexivore::database

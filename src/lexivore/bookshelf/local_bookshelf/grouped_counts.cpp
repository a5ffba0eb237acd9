/*
 * Answers count lookups from a map filled by one grouped query, which runs again only when the
 * connection or its change counters differ from those stored with the map.
 */
#include "lexivore/bookshelf/local_bookshelf/grouped_counts.h"

#include <sqlite3.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_database.h"

namespace lexivore::bookshelf::local_bookshelf {

std::size_t GroupedCounts::count_of(const CountKey& key) {
    std::lock_guard lock(mutex_);
    bookshelf_read("Counting bookshelf documents", [&](SQLite::Database& db) {
        // data_version moves on commits of other connections, total_changes on this one's.
        const ShelfState now{bookshelf_connection_serial(), sqlite3_total_changes64(db.getHandle()),
                             db.execAndGet("PRAGMA data_version").getInt64()};
        // state_ starts empty and so equals no state, which makes the first call run the query.
        if (state_ == now) return;
        std::map<CountKey, std::size_t> counts;
        SQLite::Statement statement(db, sql_);
        while (statement.executeStep()) {
            const auto column = statement.getColumn(0);
            // The variant keeps types apart: a row keyed by text "7" is not found by integer 7. A
            // NULL key reads as integer 0.
            CountKey row_key = column.isText() ? CountKey(column.getString()) : CountKey(column.getInt64());
            counts[std::move(row_key)] = static_cast<std::size_t>(statement.getColumn(1).getInt64());
        }
        // Replaced only after the last row, so a query that throws leaves the old counts with
        // their old state and the next call tries again.
        counts_ = std::move(counts);
        state_ = now;
    });
    const auto found = counts_.find(key);
    return found == counts_.end() ? 0 : found->second;
}

}  // namespace lexivore::bookshelf::local_bookshelf

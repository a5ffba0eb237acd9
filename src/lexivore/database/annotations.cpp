/*
 * Stores tag titles in one lower-case form and reassigns a book's annotations across the three
 * annotation tables inside the caller's transaction.
 */
#include "lexivore/database/annotations.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lexivore::database {

std::string normalize_tag(std::string_view title) {
    auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
    // The root locale keeps stored titles independent of the user's language: Turkish rules would
    // lower "I" to a dotless "ı".
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

void move_annotations(SQLite::Database& db, std::int64_t from_book_id, std::int64_t to_book_id) {
    for (const auto& table : {table_name<Bookmark>(), table_name<Note>(), table_name<Quote>()}) {
        execute(db, "UPDATE " + table + " SET book_id = ? WHERE book_id = ?", to_book_id,
                from_book_id);
    }
}

}  // namespace lexivore::database

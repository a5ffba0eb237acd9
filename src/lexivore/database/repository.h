// The mapping of each record struct to its table, and the generic statements over it: select,
// insert, targeted update and delete. Table and column names come from the tables below only;
// every value is a bound parameter. These functions run in the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "lexivore/database/records.h"
#include "lexivore/database/timestamp.h"

namespace lexivore::database {

// Ties a column name to the field that holds it. Owner may be a base of the stored record: a
// base-class member pointer also works on a derived object, which lets several tables share one
// column tuple.
template <class Owner, class T>
struct Column {
    std::string_view name;
    T Owner::*member;
};

template <class Owner, class T>
constexpr Column<Owner, T> column(std::string_view name, T Owner::*member) {
    return {name, member};
}

// Table<R>: `name`, `columns` (every column but `id`, in table order) and optionally
// `created` (stamped on insert when empty) and `updated` (stamped by every changing update).
template <class R>
struct Table;

// The order here sets the order of result columns and of bound parameters alike, because each
// statement below walks the same tuple.
inline constexpr auto kDocumentColumns =
    std::make_tuple(column("title", &DocumentRecord::title), column("uri", &DocumentRecord::uri),
                    column("content_hash", &DocumentRecord::content_hash));

inline constexpr auto kAnnotationColumns =
    std::make_tuple(column("title", &AnnotationRecord::title),
                    column("page_number", &AnnotationRecord::page_number),
                    column("position", &AnnotationRecord::position),
                    column("section_title", &AnnotationRecord::section_title),
                    column("section_identifier", &AnnotationRecord::section_identifier),
                    column("date_created", &AnnotationRecord::date_created),
                    column("date_updated", &AnnotationRecord::date_updated),
                    column("book_id", &AnnotationRecord::book_id));

template <>
struct Table<Book> {
    static constexpr std::string_view name = "book";
    static constexpr auto columns = kDocumentColumns;
};

template <>
struct Table<DocumentPositionInfo> {
    static constexpr std::string_view name = "document_position_info";
    static constexpr auto columns = std::tuple_cat(
        kDocumentColumns,
        std::make_tuple(column("last_page", &DocumentPositionInfo::last_page),
                        column("last_position", &DocumentPositionInfo::last_position)));
};

template <>
struct Table<RecentDocument> {
    static constexpr std::string_view name = "recent_document";
    static constexpr auto columns =
        std::tuple_cat(kDocumentColumns,
                       std::make_tuple(column("last_opened_on", &RecentDocument::last_opened_on)));
    // One field serves as both stamps: it is filled on insert if empty, and a change to the title
    // alone also moves it to the current time.
    static constexpr auto created = &RecentDocument::last_opened_on;
    static constexpr auto updated = &RecentDocument::last_opened_on;
};

template <>
struct Table<PinnedDocument> {
    static constexpr std::string_view name = "pinned_document";
    static constexpr auto columns = std::tuple_cat(
        kDocumentColumns, std::make_tuple(column("last_opened_on", &PinnedDocument::last_opened_on),
                                          column("is_pinned", &PinnedDocument::is_pinned),
                                          column("pinning_order", &PinnedDocument::pinning_order)));
    // As with recent documents, changing only pinning_order renews last_opened_on, unless the
    // caller changed that field as well.
    static constexpr auto created = &PinnedDocument::last_opened_on;
    static constexpr auto updated = &PinnedDocument::last_opened_on;
};

// Annotations stamp their creation and their latest change.
struct AnnotationStamps {
    static constexpr auto created = &AnnotationRecord::date_created;
    static constexpr auto updated = &AnnotationRecord::date_updated;
};

// Comments and highlights add their text and range.
template <class A>
constexpr auto annotation_columns_with_range() {
    // Appends three columns to the eight shared ones, so a note or quote has eleven besides `id`.
    // The fields are named through A because each type brings its own.
    return std::tuple_cat(kAnnotationColumns, std::make_tuple(column("content", &A::content),
                                                              column("start_pos", &A::start_pos),
                                                              column("end_pos", &A::end_pos)));
}

// Inherits `created` and `updated`, which the requires checks in insert_record and update_record
// find as if they were declared here.
template <>
struct Table<Bookmark> : AnnotationStamps {
    static constexpr std::string_view name = "bookmark";
    static constexpr auto columns = kAnnotationColumns;
};

template <>
struct Table<Note> : AnnotationStamps {
    static constexpr std::string_view name = "note";
    static constexpr auto columns = annotation_columns_with_range<Note>();
};

template <>
struct Table<Quote> : AnnotationStamps {
    static constexpr std::string_view name = "quote";
    static constexpr auto columns = annotation_columns_with_range<Quote>();
};

// Has neither `created` nor `updated`, so the stamping branches of insert_record and update_record
// are left out for this type.
template <>
struct Table<NoteTag> {
    static constexpr std::string_view name = "note_tag";
    static constexpr auto columns = std::make_tuple(column("title", &TagRecord::title));
};

template <>
struct Table<QuoteTag> {
    static constexpr std::string_view name = "quote_tag";
    static constexpr auto columns = std::make_tuple(column("title", &TagRecord::title));
};

// Values <-> statement parameters and result columns.
void bind_value(SQLite::Statement& s, int index, std::int64_t value);
void bind_value(SQLite::Statement& s, int index, int value);
void bind_value(SQLite::Statement& s, int index, bool value);
void bind_value(SQLite::Statement& s, int index, std::string_view value);
void bind_value(SQLite::Statement& s, int index, const std::string& value);
// Needed for string literals: without this overload a char pointer would convert to bool in
// preference to a string class, and the text would be stored as 1.
void bind_value(SQLite::Statement& s, int index, const char* value);
void bind_value(SQLite::Statement& s, int index, Timestamp value);
void bind_value(SQLite::Statement& s, int index, std::nullopt_t);
// A filled optional goes on to the overload for its content, an empty one becomes NULL.
template <class T>
void bind_value(SQLite::Statement& s, int index, const std::optional<T>& value) {
    if (value) {
        bind_value(s, index, *value);
    } else {
        bind_value(s, index, std::nullopt);
    }
}

// NULL in a column that older files may leave empty reads as the type's empty value.
void read_value(const SQLite::Column& c, std::int64_t& out);
void read_value(const SQLite::Column& c, bool& out);
void read_value(const SQLite::Column& c, std::string& out);
// The optional overloads keep NULL apart from empty text or 0, which the plain ones above merge.
void read_value(const SQLite::Column& c, std::optional<std::string>& out);
void read_value(const SQLite::Column& c, std::optional<std::int64_t>& out);
void read_value(const SQLite::Column& c, std::optional<Timestamp>& out);

// SQLite numbers parameters from 1, so the index is raised before each bind. The comma fold runs
// left to right, so the first argument fills the first "?".
template <class... Args>
void bind_all(SQLite::Statement& s, const Args&... args) {
    int index = 0;
    (bind_value(s, ++index, args), ...);
}

// Runs a statement that returns no rows; gives the number of rows changed.
template <class... Args>
int execute(SQLite::Database& db, const std::string& sql, const Args&... args) {
    SQLite::Statement s(db, sql);
    bind_all(s, args...);
    return s.exec();
}

// Returns a std::string because the callers join SQL with operator+, starting from a literal.
template <class R>
std::string table_name() {
    return std::string(Table<R>::name);
}

// "id, title, uri, ..." in table order.
template <class R>
std::string column_list() {
    // Starting with `id` means every further name can take a leading comma without a check. For
    // Book the result is "id, title, uri, content_hash".
    std::string out = "id";
    std::apply([&](const auto&... c) { ((out += ", ", out += c.name), ...); }, Table<R>::columns);
    return out;
}

// Expects a statement standing on a row and selected with column_list<R>(), since fields are
// matched by position only. For Book, 0 is id, 1 title, 2 uri and 3 content_hash.
template <class R>
R read_record(const SQLite::Statement& s) {
    R record;
    record.id = s.getColumn(0).getInt64();
    int index = 0;
    std::apply(
        [&](const auto&... c) { (read_value(s.getColumn(++index), record.*(c.member)), ...); },
        Table<R>::columns);
    return record;
}

// Every record matching "SELECT <columns> FROM <table> <clause>", for example
// select_records<Book>(db, "WHERE uri = ?", uri).
template <class R, class... Args>
std::vector<R> select_records(SQLite::Database& db, std::string_view clause, const Args&... args) {
    // The clause goes into the SQL as it is, so it must be fixed text with "?" for values. One
    // argument too many makes the bind throw; a missing one leaves its "?" as NULL, and "uri =
    // NULL" matches no row.
    SQLite::Statement s(
        db, "SELECT " + column_list<R>() + " FROM " + table_name<R>() + " " + std::string(clause));
    bind_all(s, args...);
    std::vector<R> out;
    while (s.executeStep()) out.push_back(read_record<R>(s));
    return out;
}

// LIMIT 1 is added after the clause, so the clause may end in ORDER BY but must not bring its own
// LIMIT. Without an ORDER BY, which of several matches comes back is up to SQLite.
template <class R, class... Args>
std::optional<R> select_first(SQLite::Database& db, std::string_view clause, const Args&... args) {
    SQLite::Statement s(db, "SELECT " + column_list<R>() + " FROM " + table_name<R>() + " " +
                                std::string(clause) + " LIMIT 1");
    bind_all(s, args...);
    if (!s.executeStep()) return std::nullopt;
    return read_record<R>(s);
}

// Gives nothing when no row has this id.
template <class R>
std::optional<R> get_record(SQLite::Database& db, std::int64_t id) {
    return select_first<R>(db, "WHERE id = ?", id);
}

// Inserts the record (its `id` is ignored and then set) after stamping its creation time.
template <class R>
void insert_record(SQLite::Database& db, R& record) {
    if constexpr (requires { Table<R>::created; }) {
        // A time the caller has already set is kept. The stamp goes into the record itself, so the
        // caller's object agrees with the row.
        if (!(record.*(Table<R>::created))) record.*(Table<R>::created) = utc_now();
    }
    std::string names, marks;
    // Names and marks grow in step: Book gives "title, uri, content_hash" and "?, ?, ?". `id` is
    // not among the columns, so SQLite assigns it.
    std::apply(
        [&](const auto&... c) {
            ((names += (names.empty() ? "" : ", "), names += c.name,
              marks += (marks.empty() ? "?" : ", ?")),
             ...);
        },
        Table<R>::columns);
    SQLite::Statement s(
        db, "INSERT INTO " + table_name<R>() + " (" + names + ") VALUES (" + marks + ")");
    int index = 0;
    std::apply([&](const auto&... c) { (bind_value(s, ++index, record.*(c.member)), ...); },
               Table<R>::columns);
    s.exec();
    // SQLite keeps this value per connection, so inserts on other threads' connections do not
    // disturb it, but it must be read before the next insert on this one.
    record.id = db.getLastInsertRowid();
}

// Writes the columns in which `after` differs from `before` (the row as read) and nothing
// else. When anything changed, the update stamp is set too, unless it was changed explicitly.
// Returns whether anything was written.
template <class R>
bool update_record(SQLite::Database& db, const R& before, R& after) {
    // An empty optional and one holding 0 count as different, so an update can turn NULL into 0
    // and back.
    auto differs = [&](const auto& col) { return !(before.*(col.member) == after.*(col.member)); };
    const bool changed =
        std::apply([&](const auto&... c) { return (differs(c) || ...); }, Table<R>::columns);
    // Returning before the stamp is touched keeps the old update time on a row that did not
    // change.
    if (!changed) return false;
    if constexpr (requires { Table<R>::updated; }) {
        // This must come before the assignments are built: the new stamp then differs from
        // `before` and is picked up like any other changed column. Set later, it would be missing
        // from the SQL.
        if (before.*(Table<R>::updated) == after.*(Table<R>::updated)) {
            after.*(Table<R>::updated) = utc_now();
        }
    }
    std::string assignments;
    // The trailing 0 gives both branches of the conditional the same type, so that it can be used
    // inside the fold.
    std::apply(
        [&](const auto&... c) {
            ((differs(c) ? (assignments += (assignments.empty() ? "" : ", "), assignments += c.name,
                            assignments += " = ?", 0)
                         : 0),
             ...);
        },
        Table<R>::columns);
    SQLite::Statement s(db, "UPDATE " + table_name<R>() + " SET " + assignments + " WHERE id = ?");
    int index = 0;
    // Repeats the same test in the same order as the SET list, so values meet their marks. A
    // RecentDocument with a new title gives "SET title = ?, last_opened_on = ? WHERE id = ?",
    // bound as 1, 2 and 3.
    std::apply(
        [&](const auto&... c) {
            ((differs(c) ? (bind_value(s, ++index, after.*(c.member)), 0) : 0), ...);
        },
        Table<R>::columns);
    bind_value(s, ++index, after.id);
    s.exec();
    return true;
}

// An id that is not in the table deletes nothing and is no error; the row count is dropped.
template <class R>
void delete_record(SQLite::Database& db, std::int64_t id) {
    execute(db, "DELETE FROM " + table_name<R>() + " WHERE id = ?", id);
}

template <class R>
void delete_all_records(SQLite::Database& db) {
    execute(db, "DELETE FROM " + table_name<R>());
}

}  // namespace lexivore::database

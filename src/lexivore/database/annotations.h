// Bookmarks, comments (Note) and highlights (Quote) with their tags. Public helpers are one
// write transaction each; the `db` overloads run in the caller's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "lexivore/database/records.h"
#include "lexivore/database/repository.h"
#include "lexivore/database/session.h"

namespace lexivore::database {

template <class A>
concept AnnotationKind = std::is_base_of_v<AnnotationRecord, A>;

template <class A>
concept TaggedKind = AnnotationKind<A> && requires {
    typename A::Tag;
};

// A tag's stored form: lower case by Unicode rules ("Äpfel" gives "äpfel").
std::string normalize_tag(std::string_view title);

// Link table of a tagged kind ("notes_tags") and its two columns ("note_id", "note_tag_id").
template <TaggedKind A>
struct TagLink {
    static std::string table() { return table_name<A>() + "s_tags"; }
    static std::string item_column() { return table_name<A>() + "_id"; }
    static std::string tag_column() { return table_name<typename A::Tag>() + "_id"; }
};

template <AnnotationKind A>
void add_annotation(A& annotation) {
    write_transaction("Cannot save an annotation",
                      [&](SQLite::Database& db) { insert_record(db, annotation); });
}

template <AnnotationKind A>
std::optional<A> get_annotation(std::int64_t id) {
    return read_query("Cannot read an annotation",
                      [&](SQLite::Database& db) { return get_record<A>(db, id); });
}

// Writes what changed between the stored `before` and `after` (`date_updated` set by it).
template <AnnotationKind A>
bool update_annotation(const A& before, A& after) {
    return write_transaction("Cannot update an annotation", [&](SQLite::Database& db) {
        return update_record(db, before, after);
    });
}

// The annotations of a book in creation order.
template <AnnotationKind A>
std::vector<A> annotations_of(std::int64_t book_id) {
    return read_query("Cannot read annotations", [&](SQLite::Database& db) {
        return select_records<A>(db, "WHERE book_id = ? ORDER BY id", book_id);
    });
}

// Deletes the annotation and, for tagged kinds, its tag links.
template <AnnotationKind A>
void delete_annotation(SQLite::Database& db, std::int64_t id) {
    if constexpr (TaggedKind<A>) {
        execute(
            db,
            "DELETE FROM " + TagLink<A>::table() + " WHERE " + TagLink<A>::item_column() + " = ?",
            id);
    }
    delete_record<A>(db, id);
}

template <AnnotationKind A>
void delete_annotation(std::int64_t id) {
    write_transaction("Cannot delete an annotation",
                      [&](SQLite::Database& db) { delete_annotation<A>(db, id); });
}

// Gives every annotation of one book to another (one statement per table).
void move_annotations(SQLite::Database& db, std::int64_t from_book_id, std::int64_t to_book_id);

// The tag record titled `title` (normalised), made when missing.
template <class Tag>
Tag get_or_create_tag(SQLite::Database& db, std::string_view title) {
    const auto normalized = normalize_tag(title);
    if (auto found = select_first<Tag>(db, "WHERE title = ?", normalized)) return *found;
    Tag tag;
    tag.title = normalized;
    insert_record(db, tag);
    return tag;
}

// Links the annotation to the tag (made on demand); nothing when already linked.
template <TaggedKind A>
void add_tag(std::int64_t annotation_id, std::string_view title) {
    write_transaction("Cannot tag an annotation", [&](SQLite::Database& db) {
        const auto tag = get_or_create_tag<typename A::Tag>(db, title);
        using L = TagLink<A>;
        execute(db,
                "INSERT INTO " + L::table() + " (" + L::item_column() + ", " + L::tag_column() +
                    ") SELECT ?, ? WHERE NOT EXISTS (SELECT 1 FROM " + L::table() + " WHERE " +
                    L::item_column() + " = ? AND " + L::tag_column() + " = ?)",
                annotation_id, tag.id, annotation_id, tag.id);
    });
}

template <TaggedKind A>
void remove_tag(std::int64_t annotation_id, std::string_view title) {
    write_transaction("Cannot untag an annotation", [&](SQLite::Database& db) {
        using L = TagLink<A>;
        execute(db,
                "DELETE FROM " + L::table() + " WHERE " + L::item_column() + " = ? AND " +
                    L::tag_column() + " IN (SELECT id FROM " + table_name<typename A::Tag>() +
                    " WHERE title = ?)",
                annotation_id, normalize_tag(title));
    });
}

// The tag records linked to an annotation, by title.
template <TaggedKind A>
std::vector<typename A::Tag> related_tags(std::int64_t annotation_id) {
    return read_query("Cannot read tags", [&](SQLite::Database& db) {
        using L = TagLink<A>;
        return select_records<typename A::Tag>(db,
                                               "WHERE id IN (SELECT " + L::tag_column() + " FROM " +
                                                   L::table() + " WHERE " + L::item_column() +
                                                   " = ?) ORDER BY title",
                                               annotation_id);
    });
}

// The titles of the annotation's tags.
template <TaggedKind A>
std::vector<std::string> tags_of(std::int64_t annotation_id) {
    std::vector<std::string> titles;
    for (auto& tag : related_tags<A>(annotation_id)) titles.push_back(std::move(tag.title));
    return titles;
}

// The annotations linked to a tag.
template <TaggedKind A>
std::vector<A> tag_items(std::int64_t tag_id) {
    return read_query("Cannot read tagged annotations", [&](SQLite::Database& db) {
        using L = TagLink<A>;
        return select_records<A>(db,
                                 "WHERE id IN (SELECT " + L::item_column() + " FROM " + L::table() +
                                     " WHERE " + L::tag_column() + " = ?) ORDER BY id",
                                 tag_id);
    });
}

}  // namespace lexivore::database

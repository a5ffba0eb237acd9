// The queries of the annotation feature, one annotator per kind of record: the records of the
// open book, of a page or a section, the filtered and sorted lists of the managers, the next and
// previous record from the caret, the overlap test of new comments, tags, and creating, changing
// and deleting records with the book, page and section they belong to. GUI thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lexivore/database/annotations.h"
#include "lexivore/database/records.h"
#include "lexivore/document/base_document.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/reader.h"

namespace lexivore::annotation {

using database::Book;
using database::Bookmark;
using database::Note;
using database::Quote;

struct AnnotationFilterCriteria {
    // None: any book. 0 (the default) with another field set matches nothing.
    std::optional<std::int64_t> book_id = 0;
    std::string tag;
    std::string section_title;
    std::string content_snip;

    // Whether at least one field restricts the list.
    bool any() const;
};

enum class AnnotationSortCriteria : int { Null = 1, Date = 2, Page = 3, Book = 4, Position = 5 };

// A statement being built: WHERE conditions with their bound values and the ORDER BY clause.
// The content snippet is matched after reading, folded by Unicode rules (SQLite's LIKE folds
// ASCII only and takes "%" and "_" as wildcards).
struct AnnotationQuery {
    std::vector<std::string> conditions;
    std::vector<std::variant<std::int64_t, std::string>> params;
    std::string order;
    std::string content_snip;

    AnnotationQuery& where(std::string condition) {
        conditions.push_back(std::move(condition));
        return *this;
    }
    template <class T>
    AnnotationQuery& bind(T value) {
        params.emplace_back(std::move(value));
        return *this;
    }
    std::string sql_tail() const;
    void bind_to(SQLite::Statement& statement) const;
};

// Whether `text` holds `snippet`, both case-folded by Unicode rules ("Été" holds "ÉTÉ").
bool contains_folded(std::string_view text, std::string_view snippet);

// Whitespace-separated words, each once regardless of case (the first spelling kept).
std::vector<std::string> split_tags(std::string_view text);

// The column expression a record is placed by: bookmarks by their position, comments by the
// start of their range when they have one, highlights by the start of their range.
template <class A>
std::string effective_position() {
    if constexpr (std::is_same_v<A, Note>) {
        return "COALESCE(start_pos, position)";
    } else if constexpr (std::is_same_v<A, Quote>) {
        return "start_pos";
    } else {
        return "position";
    }
}

template <class A>
const std::string& searchable_text(const A& record) {
    if constexpr (A::text_column == std::string_view("content")) {
        return record.content;
    } else {
        return record.title;
    }
}

template <class A>
AnnotationQuery filter_query(AnnotationQuery query, const AnnotationFilterCriteria& filter) {
    if (!filter.any()) return query;
    if (filter.book_id) query.where("book_id = ?").bind(*filter.book_id);
    if (!filter.tag.empty()) {
        if constexpr (database::TaggedKind<A>) {
            using L = database::TagLink<A>;
            query
                .where("id IN (SELECT " + L::item_column() + " FROM " + L::table() + " WHERE " +
                       L::tag_column() + " IN (SELECT id FROM " +
                       database::table_name<typename A::Tag>() + " WHERE title = ?))")
                .bind(database::normalize_tag(filter.tag));
        } else {
            query.where("0");
        }
    }
    if (!filter.section_title.empty()) query.where("section_title = ?").bind(filter.section_title);
    query.content_snip = filter.content_snip;
    return query;
}

// Ties are broken by id in the same direction, so equal keys keep a stable order.
template <class A>
AnnotationQuery sort_query(AnnotationQuery query, AnnotationSortCriteria sort, bool asc = true) {
    const std::string dir = asc ? " ASC" : " DESC";
    std::string key;
    switch (sort) {
        case AnnotationSortCriteria::Null:
            break;
        case AnnotationSortCriteria::Date:
            key = "COALESCE(date_updated, date_created)";
            break;
        case AnnotationSortCriteria::Page:
            key = "page_number";
            break;
        case AnnotationSortCriteria::Book:
            key = "book_id";
            break;
        case AnnotationSortCriteria::Position:
            key = effective_position<A>();
            break;
    }
    query.order = key.empty() ? "id ASC" : key + dir + ", id" + dir;
    return query;
}

template <class A>
std::vector<A> run_query(const AnnotationQuery& query) {
    return database::read_query("Cannot read annotations", [&](SQLite::Database& db) {
        SQLite::Statement s(db, "SELECT " + database::column_list<A>() + " FROM " +
                                    database::table_name<A>() + query.sql_tail());
        query.bind_to(s);
        std::vector<A> out;
        while (s.executeStep()) {
            auto record = database::read_record<A>(s);
            if (!query.content_snip.empty() &&
                !contains_folded(searchable_text(record), query.content_snip)) {
                continue;
            }
            out.push_back(std::move(record));
        }
        return out;
    });
}

template <class A>
class Annotator {
  public:
    using model = A;

    explicit Annotator(EBookReader& reader) : reader_(reader) {}
    virtual ~Annotator() = default;

    EBookReader& reader() const { return reader_; }

    std::optional<Book> current_book() const {
        if (!reader_.ready()) return std::nullopt;
        return reader_.get_or_create_current_book_record();
    }

    static std::vector<Book> get_books_for_model() {
        return database::read_query("Cannot read books", [](SQLite::Database& db) {
            return database::select_records<Book>(db, "WHERE id IN (SELECT book_id FROM " +
                                                          database::table_name<A>() +
                                                          ") ORDER BY title, id");
        });
    }

    std::vector<std::string> get_sections() const {
        const auto book = require_book();
        return database::read_query("Cannot read sections", [&](SQLite::Database& db) {
            SQLite::Statement s(db, "SELECT section_title FROM " + database::table_name<A>() +
                                        " WHERE book_id = ? GROUP BY section_title"
                                        " ORDER BY MIN(page_number), MIN(id)");
            database::bind_all(s, book.id);
            std::vector<std::string> out;
            while (s.executeStep()) out.push_back(s.getColumn(0).getString());
            return out;
        });
    }

    static std::vector<A> get_all(const std::optional<AnnotationFilterCriteria>& filter = {},
                                  AnnotationSortCriteria sort = AnnotationSortCriteria::Date,
                                  bool asc = false) {
        AnnotationQuery query;
        if (filter) query = filter_query<A>(std::move(query), *filter);
        return run_query<A>(sort_query<A>(std::move(query), sort, asc));
    }

    // The filter, when given, gets the current book's id.
    std::vector<A> get_for_book(AnnotationFilterCriteria* filter = nullptr,
                                AnnotationSortCriteria sort = AnnotationSortCriteria::Page,
                                bool asc = true) const {
        AnnotationFilterCriteria own;
        if (filter == nullptr) filter = &own;
        filter->book_id = require_book().id;
        return get_all(*filter, sort, asc);
    }

    // No page: the current page. An explicit index is that page, 0 included.
    std::vector<A> get_for_page(std::optional<long long> page_index = std::nullopt) const {
        const auto book = require_book();
        AnnotationQuery query;
        query.where("book_id = ?").bind(book.id);
        query.where("page_number = ?")
            .bind(static_cast<std::int64_t>(page_index.value_or(reader_.current_page())));
        return run_query<A>(query);
    }

    std::vector<A> get_for_section(std::optional<std::string> section_identifier = {}) const {
        const auto book = require_book();
        if (!section_identifier) {
            const auto& section = reader_.active_section();
            section_identifier = section ? section->unique_identifier() : std::string();
        }
        AnnotationQuery query;
        query.where("book_id = ?").bind(book.id);
        query.where("section_identifier = ?").bind(*section_identifier);
        return run_query<A>(sort_query<A>(std::move(query), AnnotationSortCriteria::Null));
    }

    static std::optional<A> get(std::int64_t item_id) {
        return database::get_annotation<A>(item_id);
    }

    virtual std::optional<A> get_first_after(long long page, std::size_t pos) const {
        return first_around(page, pos, true, effective_position<A>(), effective_position<A>());
    }
    virtual std::optional<A> get_first_before(long long page, std::size_t pos) const {
        return first_around(page, pos, false, effective_position<A>(), effective_position<A>());
    }

    // Saves a new record of the caller's fields with the book, page and section of the reader.
    A create(A fields) const {
        const auto book = require_book();
        const auto& document = reader_.document();
        const auto& active = reader_.active_section();
        auto* single = dynamic_cast<document::SinglePageDocument*>(document.get());
        if (single == nullptr) {
            fields.section_title = active ? active->title : std::string();
        } else {
            const auto section =
                single->get_section_at_position(reader_.view().get_insertion_point());
            fields.section_title = section ? section->title : std::string();
        }
        fields.book_id = book.id;
        fields.page_number = reader_.current_page();
        fields.section_identifier = active ? active->unique_identifier() : std::string();
        fields.id = 0;
        database::add_annotation(fields);
        return fields;
    }

    // Changes the stored record through `change` and writes what changed.
    static A update(std::int64_t item_id, const std::function<void(A&)>& change) {
        auto before = get(item_id);
        if (!before) {
            throw LookupError(i18n::fill_placeholders(_("There is no record with id={item_id}."),
                                                      fmt::arg("item_id", item_id)));
        }
        A after = *before;
        change(after);
        after.id = item_id;
        database::update_annotation(*before, after);
        return after;
    }

    // `delete` of the model; the record and its tag links go.
    static void remove(std::int64_t item_id) { database::delete_annotation<A>(item_id); }

  protected:
    Book require_book() const {
        auto book = current_book();
        if (!book) throw RuntimeError("No document is open");
        return *book;
    }

    // The nearest record after (or before) the place: on the same page past the position, or on
    // a later (earlier) page; `compare` places the record against the caret, `order` sorts.
    std::optional<A> first_around(long long page, std::size_t pos, bool after,
                                  const std::string& compare, const std::string& order) const {
        const auto book = require_book();
        const std::string op = after ? " > ?" : " < ?";
        const std::string dir = after ? " ASC" : " DESC";
        AnnotationQuery query;
        query.where("book_id = ?").bind(book.id);
        // The redundant page bound lets the (book_id, page_number) index walk pages in order
        // and stop at the first page with a match.
        query.where(std::string("page_number") + (after ? " >= ?" : " <= ?"))
            .bind(static_cast<std::int64_t>(page));
        query.where("((page_number = ? AND " + compare + op + ") OR page_number" + op + ")")
            .bind(static_cast<std::int64_t>(page))
            .bind(static_cast<std::int64_t>(pos))
            .bind(static_cast<std::int64_t>(page));
        query.order = "page_number" + dir + ", " + order + dir + ", id" + dir + " LIMIT 1";
        auto found = run_query<A>(query);
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    }

  private:
    EBookReader& reader_;
};

class Bookmarker : public Annotator<Bookmark> {
  public:
    using Annotator::Annotator;
};

template <class A>
class TaggedAnnotator : public Annotator<A> {
  public:
    using Annotator<A>::Annotator;
    using Tag = typename A::Tag;

    // Unused tags are dropped first, so the list never offers one that filters to nothing.
    static std::vector<std::string> get_tags() {
        delete_orphan_tags();
        return database::read_query("Cannot read tags", [](SQLite::Database& db) {
            std::vector<std::string> out;
            for (auto& tag : database::select_records<Tag>(db, "ORDER BY title"))
                out.push_back(std::move(tag.title));
            return out;
        });
    }

    static void delete_orphan_tags() {
        using L = database::TagLink<A>;
        database::write_transaction("Cannot delete unused tags", [](SQLite::Database& db) {
            database::execute(db, "DELETE FROM " + database::table_name<Tag>() +
                                      " WHERE id NOT IN (SELECT " + L::tag_column() + " FROM " +
                                      L::table() + ")");
        });
    }

    static std::vector<std::string> tags_of(std::int64_t item_id) {
        return database::tags_of<A>(item_id);
    }
    static void add_tags(std::int64_t item_id, const std::vector<std::string>& tags) {
        for (const auto& tag : tags) database::add_tag<A>(item_id, tag);
    }
    // The record's tags become exactly these words.
    static void set_tags(std::int64_t item_id, std::string_view text);
};

template <class A>
class PositionedAnnotator : public TaggedAnnotator<A> {
  public:
    using TaggedAnnotator<A>::TaggedAnnotator;

    // Whether a comment of the page already sits there: the same range, the caret's position,
    // or a range holding the caret.
    bool overlaps(std::optional<std::size_t> start, std::optional<std::size_t> end, long long page,
                  std::size_t pos) const {
        const auto book = this->require_book();
        const auto p = static_cast<std::int64_t>(pos);
        AnnotationQuery query;
        query.where("book_id = ?").bind(book.id);
        query.where("page_number = ?").bind(static_cast<std::int64_t>(page));
        std::string same_range = "0";
        if (start && end) {
            same_range = "(start_pos IS NOT NULL AND start_pos = ? AND end_pos = ?)";
        }
        query.where(
            "(" + same_range +
            " OR position = ? OR (start_pos IS NOT NULL AND start_pos <= ? AND end_pos >= ?))");
        if (start && end) {
            query.bind(static_cast<std::int64_t>(*start)).bind(static_cast<std::int64_t>(*end));
        }
        query.bind(p).bind(p).bind(p);
        query.order = "id LIMIT 1";
        return !run_query<A>(query).empty();
    }
};

class NoteTaker : public PositionedAnnotator<Note> {
  public:
    using PositionedAnnotator::PositionedAnnotator;
};

// Highlights: the next one starts after the caret, the previous one ends before it, so one that
// holds the caret is neither.
class Quoter : public TaggedAnnotator<Quote> {
  public:
    using TaggedAnnotator::TaggedAnnotator;

    std::optional<Quote> get_first_after(long long page, std::size_t pos) const override {
        return first_around(page, pos, true, "start_pos", "start_pos");
    }
    std::optional<Quote> get_first_before(long long page, std::size_t pos) const override {
        return first_around(page, pos, false, "end_pos", "end_pos");
    }
};

template <class A>
void TaggedAnnotator<A>::set_tags(std::int64_t item_id, std::string_view text) {
    const auto wanted = split_tags(text);
    std::vector<std::string> wanted_normal;
    for (const auto& w : wanted) wanted_normal.push_back(database::normalize_tag(w));
    for (const auto& old : tags_of(item_id)) {
        if (std::find(wanted_normal.begin(), wanted_normal.end(), old) == wanted_normal.end())
            database::remove_tag<A>(item_id, old);
    }
    add_tags(item_id, wanted);
}

}  // namespace lexivore::annotation

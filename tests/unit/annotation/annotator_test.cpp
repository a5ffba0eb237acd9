/*
 * Checks how bookmarks, comments and highlights are found, filtered, sorted, tagged and created,
 * against a real database. Most records are placed directly through the fixture's add, which
 * bypasses the reader, so a test can choose page and position freely. The queries under test then
 * run through Bookmarker, NoteTaker and Quoter, and results are compared by record id. Where order
 * matters, the id lists are compared in order.
 */
#include "lexivore/annotation/annotator.h"

#include "lexivore/database/documents.h"
#include "unit/annotation/annotation_fixture.h"

namespace lexivore::annotation::testing {
namespace {

// Keeps the order of the records, so comparing the result with a list checks sorting as well as
// membership.
template <class A>
std::vector<std::int64_t> ids(const std::vector<A>& records) {
    std::vector<std::int64_t> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// Turns "nothing found" into 0, so that hits and misses fit in one table and an unwanted hit shows
// its id.
template <class A>
std::int64_t id_or_0(const std::optional<A>& record) {
    return record ? record->id : 0;
}

TEST_F(AnnotationTest, NextAndPreviousFollowEachKindsRule) {
    Bookmarker bookmarks(reader);
    const auto b50 = add<Bookmark>(2, 50);
    const auto b10 = add<Bookmark>(2, 10);
    const auto b_p1 = add<Bookmark>(1, 99);
    NoteTaker notes(reader);
    const auto n40 = add<Note>(2, 40);
    // Its position field is 0, but its range is 10 to 20. With the caret at 15 it is the previous
    // comment and not the next one.
    const auto ranged = add<Note>(2, 0, 10, 20);
    Quoter quotes(reader);
    // Caret 120 lies inside 100 to 150. This highlight starts before the caret and ends after it,
    // and must be skipped both ways: the next is the one at 160, the previous the one ending at
    // 30.
    const auto holding = add<Quote>(2, 0, 100, 150);
    const auto later = add<Quote>(2, 0, 160, 170);
    const auto earlier = add<Quote>(2, 0, 20, 30);

    struct Case {
        const char* what;
        std::int64_t got;
        std::int64_t want;
    };
    const Case cases[] = {
        {"bookmark next (strictly greater)", id_or_0(bookmarks.get_first_after(2, 30)), b50.id},
        {"bookmark previous", id_or_0(bookmarks.get_first_before(2, 30)), b10.id},
        {"bookmark at the caret is not next", id_or_0(bookmarks.get_first_after(2, 50)), 0},
        {"bookmark previous crosses pages", id_or_0(bookmarks.get_first_before(2, 5)), b_p1.id},
        {"bookmark next from an earlier page", id_or_0(bookmarks.get_first_after(1, 99)), b10.id},
        {"comment next without range", id_or_0(notes.get_first_after(2, 15)), n40.id},
        {"comment previous by range start", id_or_0(notes.get_first_before(2, 15)), ranged.id},
        {"highlight holding the caret is not next", id_or_0(quotes.get_first_after(2, 120)),
         later.id},
        {"highlight holding the caret is not previous", id_or_0(quotes.get_first_before(2, 120)),
         earlier.id},
        {"no highlight after the last", id_or_0(quotes.get_first_after(2, 165)), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    (void)holding;
}

TEST_F(AnnotationTest, OverlapTestForNewComments) {
    NoteTaker notes(reader);
    add<Note>(1, 40);
    add<Note>(1, 0, 10, 20);
    add<Note>(1, 12, 10, 20);  // a second match at once is no error
    struct Case {
        std::optional<std::size_t> start, end;
        long long page;
        std::size_t caret;
        bool want;
    };
    // Without a range, the caret is tested against stored positions and ranges. With a range, the
    // caret at 5 hits nothing and the ranges decide: 10 to 20 equals a stored one, while 11 to 20
    // lies within it and still does not count as an overlap.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1, 40, true},  // the same position
        {std::nullopt, std::nullopt, 1, 10, true},  // range start, inclusive
        {std::nullopt, std::nullopt, 1, 20, true},  // range end, inclusive
        {std::nullopt, std::nullopt, 1, 21, false},
        {10, 20, 1, 5, true},  // the same range
        {11, 20, 1, 5, false},
        {std::nullopt, std::nullopt, 2, 40, false},  // another page
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notes.overlaps(c.start, c.end, c.page, c.caret), c.want)
            << c.page << ":" << c.caret;
    }
}

TEST_F(AnnotationTest, FiltersByTagAndSnippetWithoutWildcardsAndAcrossCase) {
    const auto rain = add<Note>(0, 1, {}, {}, "The RAIN in Spain");
    const auto rain_untagged = add<Note>(0, 2, {}, {}, "rain again");
    // "100%" and "snake_case" hold the two SQL LIKE wildcards. Taken as patterns, they would also
    // match "1000 miles" and "snakeXcase", so those two notes are there to be left out.
    const auto percent = add<Note>(0, 3, {}, {}, "gave 100% today");
    const auto hundred = add<Note>(0, 4, {}, {}, "1000 miles");
    const auto snake = add<Note>(0, 5, {}, {}, "use snake_case names");
    const auto snakes = add<Note>(0, 6, {}, {}, "snakeXcase");
    // SQLite's built-in LIKE folds only ASCII letters, so finding this note by "ÉTÉ" needs wider
    // case folding.
    const auto accent = add<Note>(0, 7, {}, {}, "L'Été indien");
    NoteTaker::add_tags(rain.id, {"Poetry"});
    NoteTaker::add_tags(percent.id, {"poetry"});

    const auto with = [](std::string tag, std::string snip) {
        AnnotationFilterCriteria f;
        // No value lifts the limit to one book; the default of 0 would match none of these notes.
        f.book_id = std::nullopt;
        f.tag = std::move(tag);
        f.content_snip = std::move(snip);
        return ids(NoteTaker::get_all(f, AnnotationSortCriteria::Position, true));
    };
    // Both conditions must hold: the untagged note has the text but not the tag, and the percent
    // note has the tag but not the text.
    EXPECT_EQ(with("poetry", "rain"), std::vector<std::int64_t>{rain.id});
    EXPECT_EQ(with("", "RAIN"), (std::vector<std::int64_t>{rain.id, rain_untagged.id}));
    EXPECT_EQ(with("", "100%"), std::vector<std::int64_t>{percent.id});
    EXPECT_EQ(with("", "snake_case"), std::vector<std::int64_t>{snake.id});
    EXPECT_EQ(with("", "ÉTÉ"), std::vector<std::int64_t>{accent.id});
    (void)hundred;
    (void)snakes;

    // A criteria object left at book 0 with another field set matches nothing.
    AnnotationFilterCriteria zero;
    zero.content_snip = "rain";
    EXPECT_TRUE(NoteTaker::get_all(zero).empty());
    // The default book of 0 does not count as a field that has been set.
    EXPECT_FALSE(AnnotationFilterCriteria{}.any());

    // get_for_book fills the given criteria in place.
    NoteTaker notes(reader);
    AnnotationFilterCriteria mine;
    mine.content_snip = "rain";
    EXPECT_EQ(notes.get_for_book(&mine).size(), 2u);
    EXPECT_EQ(mine.book_id, book_id());
}

TEST_F(AnnotationTest, SortsByEditDateEffectivePositionAndIdOnTies) {
    const auto old_one = add<Quote>(0, 0, 50, 60, "old");
    const auto new_one = add<Quote>(0, 0, 5, 9, "new");
    const auto tie = add<Quote>(1, 0, 5, 9, "tie");
    // Edited after the others were made: newest by date.
    Quoter::update(old_one.id, [](Quote& q) { q.content = "edited"; });

    // The edit puts the oldest record first. The other two follow with the higher id in front.
    EXPECT_EQ(ids(Quoter::get_all(std::nullopt, AnnotationSortCriteria::Date, false)),
              (std::vector<std::int64_t>{old_one.id, tie.id, new_one.id}));
    // Highlights sort by the start of their range, whatever their page: 5, 5, 50. The two that
    // start at 5 fall back to their ids, and the descending sort below turns that tie round as
    // well.
    EXPECT_EQ(ids(Quoter::get_all(std::nullopt, AnnotationSortCriteria::Position, true)),
              (std::vector<std::int64_t>{new_one.id, tie.id, old_one.id}));
    EXPECT_EQ(ids(Quoter::get_all(std::nullopt, AnnotationSortCriteria::Position, false)),
              (std::vector<std::int64_t>{old_one.id, tie.id, new_one.id}));
    // Page 1 comes first. On page 0 the higher id leads, although its start of 5 is lower than 50,
    // so the tie is settled by id and not by position.
    EXPECT_EQ(ids(Quoter::get_all(std::nullopt, AnnotationSortCriteria::Page, false)),
              (std::vector<std::int64_t>{tie.id, new_one.id, old_one.id}));
}

TEST_F(AnnotationTest, OrphanTagsLeaveTheTagList) {
    const auto a = add<Note>(0, 1, {}, {}, "a");
    const auto b = add<Note>(0, 2, {}, {}, "b");
    // The repeated word differs only in case and ends up as one tag in lower case.
    NoteTaker::add_tags(a.id, split_tags("rain Poetry RAIN"));
    NoteTaker::add_tags(b.id, {"poetry"});
    EXPECT_EQ(NoteTaker::get_tags(), (std::vector<std::string>{"poetry", "rain"}));
    // Only this note carried "rain", so that tag goes with it; "poetry" stays because the second
    // note still has it.
    NoteTaker::remove(a.id);
    EXPECT_EQ(NoteTaker::get_tags(), std::vector<std::string>{"poetry"});
    NoteTaker::set_tags(b.id, "");
    EXPECT_TRUE(NoteTaker::get_tags().empty());
}

TEST_F(AnnotationTest, CreateTakesBookPageAndSectionFromTheReader) {
    reader.go_to_page(2, 4);
    NoteTaker notes(reader);
    // Only content and position are filled in; book, page and section must come from where the
    // reader stands.
    Note fields;
    fields.content = "here";
    fields.position = 4;
    const auto made = notes.create(fields);
    const auto stored = NoteTaker::get(made.id).value();
    EXPECT_EQ(stored.book_id, book_id());
    EXPECT_EQ(stored.page_number, 2);
    EXPECT_EQ(stored.section_title, "s1");
    EXPECT_EQ(stored.section_identifier, reader.active_section()->unique_identifier());
    EXPECT_EQ(ids(notes.get_for_section()), std::vector<std::int64_t>{made.id});
    EXPECT_EQ(notes.get_sections(), std::vector<std::string>{"s1"});
    // The book has a comment but no bookmark, so it is listed for one kind and not for the other.
    EXPECT_EQ(Bookmarker::get_books_for_model().size(), 0u);
    EXPECT_EQ(NoteTaker::get_books_for_model().at(0).title, "Novel");

    // No page means the current one; an explicit 0 is page 0.
    add<Note>(0, 1);
    // The reader is still on page 2, so this finds the created note. Both pages hold one note,
    // hence the page number check at the end.
    EXPECT_EQ(notes.get_for_page().size(), 1u);
    EXPECT_EQ(notes.get_for_page(0).size(), 1u);
    EXPECT_EQ(notes.get_for_page(0).at(0).page_number, 0);
}

TEST_F(AnnotationTest, UpdateOfAMissingRecordNamesItsId) {
    try {
        NoteTaker::update(4242, [](Note&) {});
        // Reached only if update returns quietly; without it a missing error would pass unnoticed.
        FAIL() << "no error";
    } catch (const LookupError& error) {
        EXPECT_STREQ(error.what(), "There is no record with id=4242.");
    }
}

}  // namespace
}  // namespace lexivore::annotation::testing

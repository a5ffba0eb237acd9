/*
 * Checks how notes, quotes and bookmarks are tagged, stamped, updated, deleted and moved, against
 * a real SQLite file. Each fixture test starts from a new database with one book, and make() adds
 * annotations to that book. Changes go through the program's own functions, while scalar() reads
 * the tables over a second connection and so sees committed data. The case rules for tags are
 * tested without a database.
 */
#include "lexivore/database/annotations.h"

#include "database_fixture.h"
#include "lexivore/database/documents.h"

namespace lexivore::database::testing {
namespace {

class AnnotationTest : public DatabaseTest {
  protected:
    void SetUp() override {
        // The base class creates the database, so it has to run before the book is added.
        DatabaseTest::SetUp();
        book_ = get_or_create_document<Book>("Book", "lxv://epub/book.epub", "h1");
    }

    // Stores an annotation of the wanted kind in the fixture's book and returns it with the id it
    // was stored under.
    template <class A>
    A make(std::string content = "") {
        A a;
        a.book_id = book_.id;
        a.page_number = 2;
        a.section_title = "Chapter";
        a.section_identifier = "ch1";
        // A Bookmark has no content, so for that type the assignment must not even be compiled.
        if constexpr (!std::is_same_v<A, Bookmark>) a.content = std::move(content);
        add_annotation(a);
        return a;
    }

    Book book_;
};

TEST_F(AnnotationTest, TagsAreLowerCasedAndSharedWithinTheirKindOnly) {
    auto first = make<Note>("a");
    auto second = make<Note>("b");
    auto quote = make<Quote>("c");
    add_tag<Note>(first.id, "Poetry");
    add_tag<Note>(second.id, "poetry");
    add_tag<Note>(second.id, "POETRY");  // already linked
    add_tag<Quote>(quote.id, "Poetry");

    // group_concat() would list a second row after a comma, so this shows both the lower case and
    // that the two notes share one tag.
    EXPECT_EQ(scalar("SELECT group_concat(title) FROM note_tag"), "poetry");
    EXPECT_EQ(scalar("SELECT count(*) FROM notes_tags"), "2");
    // The quote's tag has the same title but lives in a table of its own.
    EXPECT_EQ(scalar("SELECT group_concat(title) FROM quote_tag"), "poetry");
    EXPECT_EQ(tags_of<Note>(second.id), std::vector<std::string>{"poetry"});
    const auto tag = related_tags<Note>(first.id).at(0);
    std::vector<std::int64_t> items;
    for (const auto& n : tag_items<Note>(tag.id)) items.push_back(n.id);
    EXPECT_EQ(items, (std::vector<std::int64_t>{first.id, second.id}));

    // Removal ignores case as well. It cuts the link of one note and leaves the tag to the other.
    remove_tag<Note>(first.id, "POETRY");
    EXPECT_TRUE(tags_of<Note>(first.id).empty());
    EXPECT_EQ(tags_of<Note>(second.id), std::vector<std::string>{"poetry"});
}

TEST(TagNormalisation, UsesUnicodeCaseRules) {
    EXPECT_EQ(normalize_tag("Äpfel ÉTÉ"), "äpfel été");
    // A capital sigma at the end of a word becomes the final form, which a letter-by-letter
    // mapping would miss.
    EXPECT_EQ(normalize_tag("ΟΔΟΣ"), "οδος");
    EXPECT_EQ(normalize_tag("already lower"), "already lower");
}

TEST_F(AnnotationTest, DeletingAnnotationsRemovesTheirTagLinksOnly) {
    auto note = make<Note>("n");
    auto kept = make<Note>("k");
    auto quote = make<Quote>("q");
    add_tag<Note>(note.id, "x");
    add_tag<Note>(kept.id, "x");
    add_tag<Quote>(quote.id, "y");
    delete_annotation<Note>(note.id);
    delete_annotation<Quote>(quote.id);
    EXPECT_EQ(scalar("SELECT group_concat(note_id) FROM notes_tags"), std::to_string(kept.id));
    EXPECT_EQ(scalar("SELECT count(*) FROM quotes_tags"), "0");
    // The tag x is still used by the kept note. The tag y below has no quote left and stays all
    // the same.
    EXPECT_EQ(scalar("SELECT count(*) FROM note_tag"), "1");
    EXPECT_EQ(scalar("SELECT count(*) FROM quote_tag"), "1");
}

TEST_F(AnnotationTest, RangesAndStamps) {
    auto note = make<Note>("comment");
    auto stored = get_annotation<Note>(note.id).value();
    EXPECT_FALSE(stored.start_pos.has_value());
    EXPECT_FALSE(stored.end_pos.has_value());
    EXPECT_TRUE(stored.date_created.has_value());
    EXPECT_FALSE(stored.date_updated.has_value());

    auto same = stored;
    // An equal copy counts as no change: the call returns false and the row gets no update stamp.
    EXPECT_FALSE(update_annotation(stored, same));
    EXPECT_EQ(scalar("SELECT date_updated FROM note"), "<null>");

    auto changed = stored;
    changed.start_pos = 3;
    changed.end_pos = 9;
    EXPECT_TRUE(update_annotation(stored, changed));
    const auto reread = get_annotation<Note>(note.id).value();
    EXPECT_EQ(reread.start_pos, 3);
    EXPECT_EQ(reread.end_pos, 9);
    // The update also puts the new stamp into the object passed in, so it matches the row without
    // being read again.
    EXPECT_EQ(reread.date_updated, changed.date_updated);
    EXPECT_TRUE(reread.date_updated.has_value());
}

TEST_F(AnnotationTest, AnUpdateWritesOnlyWhatItChanged) {
    auto bookmark = make<Bookmark>();
    // Another connection renames the bookmark after we read it.
    other_connection().exec("UPDATE bookmark SET title = 'renamed elsewhere'");
    auto moved = bookmark;
    moved.position = 42;
    // The two copies differ in position alone, so that is the one value written. Saving the whole
    // record would bring back the old title.
    update_annotation(bookmark, moved);
    EXPECT_EQ(scalar("SELECT title || '@' || position FROM bookmark"), "renamed elsewhere@42");
}

TEST_F(AnnotationTest, MovingAnnotationsChangesTheirOwner) {
    auto other = get_or_create_document<Book>("Other", "lxv://epub/other.epub", "h2");
    make<Bookmark>();
    make<Note>("n");
    make<Quote>("q");
    // The move takes the database of an open transaction, so the three kinds change owner together
    // or not at all.
    write_transaction("test",
                      [&](SQLite::Database& db) { move_annotations(db, book_.id, other.id); });
    EXPECT_TRUE(annotations_of<Bookmark>(book_.id).empty());
    EXPECT_EQ(annotations_of<Bookmark>(other.id).size() + annotations_of<Note>(other.id).size() +
                  annotations_of<Quote>(other.id).size(),
              3u);
}

}  // namespace
}  // namespace lexivore::database::testing

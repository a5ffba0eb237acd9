// The full-text index: it follows removals and renames, searches title and content, and takes
// any term the user types without failing or changing its statement.
#include <gtest/gtest.h>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "shelf_fixture.h"

namespace lexivore::bookshelf {
namespace {

using testing::book;
using testing::ShelfTest;

// Exercises the full-text index end to end: each test puts small in-memory books on the shelf with
// add_document_to_bookshelf, then asks DocumentFTSIndex::search_for_term and compares the hits
// with the page texts and with row counts in the database. The index is never filled by hand, so
// these tests also cover the path from a record change to its index entries. A book must be added
// before it can be searched or read back through stored.
std::vector<std::int64_t> pages_of(const std::vector<FullTextSearchResult>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& hit : hits) out.push_back(hit.page_index);
    return out;
}

// The path must already be on the shelf, because the result of the lookup is dereferenced
// directly.
Document stored(const std::string& path) { return *Document::get_by_uri(document::DocumentUri("fakebook", path)); }

TEST_F(ShelfTest, IndexFollowsRemovalAndRename) {
    auto whale = book("whale", {U"call me ishmael", U"the white whale", U"whale again"}, "Moby Dick", "Melville");
    auto other = book("other", {U"a whale of a time"}, "Other");
    add_document_to_bookshelf(*whale, std::nullopt);
    add_document_to_bookshelf(*other, std::nullopt);

    // "whale" stands on two of the three pages of the first book and on the only page of the
    // second, so 2 + 1 = 3 hits.
    EXPECT_EQ(pages_of(DocumentFTSIndex::search_for_term("whale")).size(), 3u);
    EXPECT_EQ(DocumentFTSIndex::search_for_term("moby", "title").size(), 1u);  // one hit per document

    auto doc = stored("whale");
    doc.change_title("Leviathan");
    // The old title must stop matching as well as the new one start; an index that only gained
    // entries would still answer "moby".
    EXPECT_TRUE(DocumentFTSIndex::search_for_term("moby", "title").empty());
    const auto renamed = DocumentFTSIndex::search_for_term("leviathan", "title");
    ASSERT_EQ(renamed.size(), 1u);
    EXPECT_EQ(renamed[0].document_title, "Leviathan");
    // The same id shows that the rename changed the record in place.
    EXPECT_EQ(renamed[0].document()->id, doc.id);

    doc.delete_instance();
    // Deleting the book must take its page entries along: of the three earlier hits only the page
    // of "other" is left.
    const auto left = DocumentFTSIndex::search_for_term("whale");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].document_id, stored("other").id);
    EXPECT_TRUE(DocumentFTSIndex::search_for_term("leviathan", "title").empty());
    EXPECT_TRUE(DocumentFTSIndex::search_for_term("ishmael").empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM page"), 1);
    // Only the deleted book had an author, so no link row may remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM document_author"), 0);
    // FTS5's own check: every entry matches the view it was made from.
    EXPECT_NO_THROW(bookshelf_connection().exec(
        "INSERT INTO document_fts_index(document_fts_index, rank) VALUES('integrity-check', 1)"));
}

TEST_F(ShelfTest, HitsCarryPagesSnippetsAndPositions) {
    auto doc = book("b", {U"nothing here", U"ünïcode first, then the needle in a haystack"}, "Haystack");
    add_document_to_bookshelf(*doc, std::nullopt);
    const auto hits = DocumentFTSIndex::search_for_term("needle");
    ASSERT_EQ(hits.size(), 1u);
    // Page indexes start at 0, and the first page lacks the word.
    EXPECT_EQ(hits[0].page_index, 1);
    // The page has 8 tokens and the limit for this term is 6 + 8 = 14, so the snippet is the whole
    // page.
    EXPECT_EQ(hits[0].snippet, "ünïcode first, then the needle in a haystack");
    // The two accented letters take two bytes each in UTF-8, so a byte offset would give 26
    // instead of 24.
    EXPECT_EQ(Page::get_text_start_position(hits[0].page_id, U"needle"), 24);  // code points
    // A text that is not on the page gives 0, the same value as a match at its very start.
    EXPECT_EQ(Page::get_text_start_position(hits[0].page_id, U"absent"), 0);
    // Porter stemming: "needles" finds "needle".
    EXPECT_EQ(DocumentFTSIndex::search_for_term("needles").size(), 1u);
    // The snippet holds the term's length plus 8 tokens, at most 64.
    std::u32string long_page;
    // 200 words on either side of the target leave more text than the largest snippet can hold, so
    // the limit decides its length and not the page's edge.
    for (int i = 0; i < 200; ++i) long_page += U"word" + std::u32string(1, U'a' + (i % 26)) + U" ";
    add_document_to_bookshelf(*book("long", {long_page + U"target " + long_page}), std::nullopt);
    // Counts spaces plus one, which equals the tokens because the page puts exactly one space
    // between words.
    const auto tokens = [](const std::string& text) { return std::count(text.begin(), text.end(), ' ') + 1; };
    const auto short_hits = DocumentFTSIndex::search_for_term("target");
    ASSERT_EQ(short_hits.size(), 1u);
    // "target" has 6 characters, and 6 + 8 = 14.
    EXPECT_EQ(tokens(*short_hits[0].snippet), 14);
    // The length counts the whole term, operators and spaces included: 60 + 8 = 68, which is cut
    // to 64. Only "target" is on the page, so OR has to work as an operator for the page to be
    // found.
    const std::string sixty = "target OR nothinga OR nothingb OR nothingc OR nothingd OR xy";
    ASSERT_EQ(sixty.size(), 60u);
    const auto long_hits = DocumentFTSIndex::search_for_term(sixty);
    ASSERT_EQ(long_hits.size(), 1u);
    EXPECT_EQ(tokens(*long_hits[0].snippet), 64);
}

// Whatever the term, the search answers (perhaps with nothing) and the table is still there.
TEST_F(ShelfTest, HostileTermsNeverFailOrChangeTheStatement) {
    // The page holds "near", "and" and "don't", so terms that are broken as FTS5 expressions can
    // still match as plain words.
    add_document_to_bookshelf(*book("t", {U"don't drop the table document near and far"}, "Tables"), std::nullopt);
    // The numbers are hits in the page text, 0 or 1 as there is one page. The DROP TABLE term
    // expects a hit although "the" stands between "drop" and "table" on the page, so its words
    // cannot be matched as one unbroken phrase.
    const std::vector<std::pair<std::string, std::size_t>> terms = {
        {"", 0},
        {"   ", 0},
        {"!!! ... ???", 0},
        {"AND", 1},
        {"NEAR(", 1},
        {"\"drop", 1},
        {"-table", 1},
        {"*", 0},
        {"don't", 1},
        {std::string(10000, 'a'), 0},
        {"'; DROP TABLE document;--", 1},
        {"content: table", 1},
        {"nosuchcolumn: table", 0},
        {"dro*", 1},
        {"\"drop the\"", 1},
    };
    for (const auto& [term, expected] : terms) {
        for (const char* field : {"content", "title"}) {
            std::vector<FullTextSearchResult> hits;
            EXPECT_NO_THROW(hits = DocumentFTSIndex::search_for_term(term, field)) << term;
            // For the title only the absence of an exception is checked; the expected counts were
            // made for the page text.
            if (std::string_view(field) == "content") {
                EXPECT_EQ(hits.size(), expected) << term;
            }
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    // The field name is checked too: a column other than the searchable ones is refused, not
    // passed on.
    EXPECT_THROW(DocumentFTSIndex::search_for_term("x", "uri"), ValueError);
}

}  // namespace
}  // namespace lexivore::bookshelf

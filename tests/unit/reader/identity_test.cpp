// The matching and merge rules of the document lookups, on stored URI texts.
#include "lexivore/database/document_identity.h"

#include "database_fixture.h"
#include "lexivore/database/annotations.h"

namespace lexivore::database::testing {
namespace {

// "lxv://<format>/..." names its format; anything else does not parse.
std::optional<std::string> fake_format(const std::string& uri) {
    if (!uri.starts_with("lxv://")) return std::nullopt;
    const auto end = uri.find('/', 6);
    if (end == std::string::npos) return std::nullopt;
    return uri.substr(6, end - 6);
}

// Builds the three parts the lookups match on: the full text, the text up to the first '?', and
// the format. Without a '?' the second part equals the first. The value() call throws when the
// format does not parse, so the tests pass only well-formed URIs here and put malformed ones in
// stored rows instead.
UriKey key(const std::string& uri) {
    return UriKey{uri, uri.substr(0, uri.find('?')), fake_format(uri).value()};
}

// A row to store before a lookup. The page and position reach the database only for position
// records; the other record types ignore them.
struct Row {
    std::int64_t id;
    std::string uri;
    std::optional<std::string> hash;
    std::int64_t page = 0, position = 0;
};

class IdentityTest : public DatabaseTest {
  protected:
    // Stores a row under a chosen id, so a test can tell which of several rows survived a merge.
    // The title is set to 'old' so that a lookup which fails to write the new title shows up.
    template <class R>
    void insert(const Row& row) {
        auto& db = connection();
        execute(db,
                "INSERT INTO " + table_name<R>() +
                    " (id, title, uri, content_hash) VALUES (?, 'old', ?, ?)",
                row.id, row.uri, row.hash);
        // Decided at compile time, because only this record type gets the extra update of its page
        // and position.
        if constexpr (std::is_same_v<R, DocumentPositionInfo>) {
            execute(
                db,
                "UPDATE document_position_info SET last_page = ?, last_position = ? WHERE id = ?",
                row.page, row.position, row.id);
        }
    }

    // Runs one lookup inside a write transaction, since it may insert, update and merge rows. The
    // hash is taken by reference so the caller can share it between lookups and ask afterwards
    // whether it was computed.
    template <class R>
    R lookup(const std::string& uri, ContentHash& hash, const std::string& title = "New title") {
        return write_transaction("test", [&](SQLite::Database& db) {
            // Books and position records go through the document lookup, the other types through
            // the one for list rows, which follows its own matching rules.
            if constexpr (std::is_same_v<R, Book> || std::is_same_v<R, DocumentPositionInfo>) {
                return find_or_create_document_record<R>(db, title, key(uri), hash, fake_format);
            } else {
                return find_or_create_list_row<R>(db, title, key(uri), hash, fake_format);
            }
        });
    }

    template <class R>
    std::vector<std::int64_t> ids() {
        std::vector<std::int64_t> out;
        // Sorted by id, so the result can be compared with a literal list.
        for (const auto& r : select_records<R>(connection(), "ORDER BY id")) out.push_back(r.id);
        return out;
    }
};

// One situation for the document lookup. The position test and the book test run the same cases,
// so a change to a case must hold for both record types.
struct RecordCase {
    std::string label;
    std::vector<Row> rows;
    std::string uri;                      // the storage URI of the open document
    std::optional<std::string> provided;  // what the document's hash would be
    // The zero only skips the direct id check; the id a new record gets is covered by the last
    // entry of the remaining ids.
    std::int64_t kept;                    // 0: a new record
    std::vector<std::int64_t> remaining;  // ids left in the table (a new one last)
    std::optional<std::string> kept_hash;
    // True also when the provider was asked and had no hash to give, as in the case of a document
    // without text.
    bool hash_computed;
    std::pair<std::int64_t, std::int64_t> position{0, 0};
};

const std::vector<RecordCase>& record_cases() {
    // In the merge of rows 3, 7 and 9, row 3 has no position, so it takes 5/120 from row 7 and not
    // 8/1 from row 9. In the last case row 5 wins over the lower id 2 because it matches by URI;
    // its stored hash still finds row 2 to merge, so nothing is computed.
    static const std::vector<RecordCase> cases{
        {"new document", {}, "lxv://epub/a.epub", "h", 0, {1}, "h", true},
        {"found by URI with a hash: none computed, stored hash kept",
         {{4, "lxv://epub/a.epub", "old-hash"}},
         "lxv://epub/a.epub",
         "new-hash",
         4,
         {4},
         "old-hash",
         false},
        {"found by URI without a hash: the hash is filled in",
         {{4, "lxv://epub/a.epub", std::nullopt}},
         "lxv://epub/a.epub",
         "h",
         4,
         {4},
         "h",
         true},
        {"moved file found by hash and given the new URI",
         {{3, "lxv://epub/old%20name.epub", "h"}},
         "lxv://epub/new.epub",
         "h",
         3,
         {3},
         "h",
         true},
        {"same text in another format stays separate",
         {{3, "lxv://pdf/a.pdf", "h"}},
         "lxv://epub/a.epub",
         "h",
         0,
         {3, 4},
         "h",
         true},
        {"a candidate whose URI does not parse is left alone",
         {{3, "not a uri", "h"}},
         "lxv://epub/a.epub",
         "h",
         0,
         {3, 4},
         "h",
         true},
        {"a document without text matches by URI only",
         {{3, "lxv://epub/old.epub", std::nullopt}},
         "lxv://epub/a.epub",
         std::nullopt,
         0,
         {3, 4},
         std::nullopt,
         true},
        {"the lowest id is kept and takes the first non-zero position",
         {{3, "lxv://epub/a.epub", "h", 0, 0},
          {7, "lxv://epub/b.epub", "h", 5, 120},
          {9, "lxv://epub/c.epub", "h", 8, 1}},
         "lxv://epub/moved.epub",
         "h",
         3,
         {3},
         "h",
         true,
         {5, 120}},
        {"the URI record keeps its own position",
         {{2, "lxv://epub/b.epub", "h", 9, 0}, {5, "lxv://epub/a.epub", "h", 2, 40}},
         "lxv://epub/a.epub",
         "h",
         5,
         {5},
         "h",
         false,
         {2, 40}},
    };
    return cases;
}

TEST_F(IdentityTest, PositionRecordsFollowTheTextAcrossMoves) {
    for (const auto& c : record_cases()) {
        SCOPED_TRACE(c.label);
        // The cases share one database. Starting from an empty table also fixes the id of a new
        // record: with only row 3 stored, the next one is 4.
        delete_all_records<DocumentPositionInfo>(connection());
        for (const auto& row : c.rows) insert<DocumentPositionInfo>(row);
        ContentHash hash([&] { return c.provided; });
        const auto record = lookup<DocumentPositionInfo>(c.uri, hash);
        if (c.kept != 0) {
            EXPECT_EQ(record.id, c.kept);
        }
        EXPECT_EQ(ids<DocumentPositionInfo>(), c.remaining);
        // Read back from the table, because the returned object alone would not show that the
        // changes were written.
        const auto stored = get_record<DocumentPositionInfo>(connection(), record.id).value();
        // The URI and the title are expected to be the new ones in each case, however the record
        // was found.
        EXPECT_EQ(stored.uri, c.uri);
        EXPECT_EQ(stored.title, "New title");
        EXPECT_EQ(stored.content_hash, c.kept_hash);
        EXPECT_EQ(stored.get_last_position(), c.position);
        EXPECT_EQ(hash.computed(), c.hash_computed);
    }
}

TEST_F(IdentityTest, BookMergeMovesEveryAnnotationToTheKeptBook) {
    for (const auto& c : record_cases()) {
        SCOPED_TRACE(c.label);
        // The tables that refer to a book are emptied before the book table itself.
        for (const char* t : {"bookmark", "note", "quote", "book"})
            execute(connection(), std::string("DELETE FROM ") + t);
        for (const auto& row : c.rows) {
            insert<Book>(row);
            // Each book gets one bookmark and one quote, so the number of annotations a book ends
            // up with tells how many books were merged into it.
            Bookmark b;
            b.book_id = row.id;
            add_annotation(b);
            Quote q;
            q.book_id = row.id;
            add_annotation(q);
        }
        ContentHash hash([&] { return c.provided; });
        const auto book = lookup<Book>(c.uri, hash);
        EXPECT_EQ(ids<Book>(), c.remaining);
        // Annotations of merged books now belong to the kept one; others keep theirs.
        std::size_t owned_by_kept = 0;
        for (const auto& row : c.rows) {
            // A stored book that is no longer among the remaining ids was merged. With rows 3, 7
            // and 9 and only 3 left, the kept book must own three of each kind; when a new book 4
            // is created beside row 3, it must own none.
            const bool merged =
                std::find(c.remaining.begin(), c.remaining.end(), row.id) == c.remaining.end();
            if (merged || row.id == book.id) owned_by_kept += 1;
        }
        EXPECT_EQ(annotations_of<Bookmark>(book.id).size(), owned_by_kept);
        EXPECT_EQ(annotations_of<Quote>(book.id).size(), owned_by_kept);
        // The total must not change: a merge moves bookmarks and neither drops nor copies them.
        EXPECT_EQ(scalar("SELECT count(*) FROM bookmark"), std::to_string(c.rows.size()));
    }
}

// Both lookups need the hash here: the stored book lacks one, and the position record is new. The
// counter shows that the second lookup reuses the result of the first.
TEST_F(IdentityTest, OneHashServesBothLookupsOfAnOpen) {
    insert<Book>({1, "lxv://epub/a.epub", std::nullopt});
    int computations = 0;
    ContentHash hash([&] {
        ++computations;
        return std::optional<std::string>("h");
    });
    lookup<Book>("lxv://epub/a.epub", hash);
    lookup<DocumentPositionInfo>("lxv://epub/a.epub", hash);
    EXPECT_EQ(computations, 1);
    EXPECT_EQ(scalar("SELECT content_hash FROM document_position_info"), "h");
}

// One situation for a list row. Unlike in the document cases, the kept id is given for new rows
// too.
struct ListCase {
    std::string label;
    std::vector<Row> rows;
    std::string uri;
    std::optional<std::string> provided;
    std::vector<std::int64_t> remaining;
    std::int64_t kept;
};

TEST_F(IdentityTest, ListRowsMatchWithoutOpenerArgumentsAndMergeByHash) {
    // Rows 2 and 5 merge because their texts are equal once "?reading_mode=1" is cut off; neither
    // needs a hash. In the LIKE case the underscore of "a_b" would match the X of "aXb" as a
    // wildcard, so the lookup has to compare more strictly than that.
    const std::vector<ListCase> cases{
        {"a row left by a search hit is found and loses its place",
         {{2, "lxv://pdf/a.pdf?page=3&position=9", "h"}},
         "lxv://pdf/a.pdf",
         "h",
         {2},
         2},
        {"rows with and without opener arguments merge into the first",
         {{2, "lxv://pdf/a.pdf?reading_mode=1", "h"}, {5, "lxv://pdf/a.pdf", std::nullopt}},
         "lxv://pdf/a.pdf",
         std::nullopt,
         {2},
         2},
        {"a moved document is found by hash in the same format",
         {{4, "lxv://epub/old.epub", "h"}},
         "lxv://epub/new.epub",
         "h",
         {4},
         4},
        {"another format of the same text is a row of its own",
         {{4, "lxv://pdf/old.pdf", "h"}},
         "lxv://epub/new.epub",
         "h",
         {4, 5},
         5},
        {"a path that only looks alike under LIKE is another document",
         {{4, "lxv://txt/a_b.txt", std::nullopt}},
         "lxv://txt/aXb.txt",
         std::nullopt,
         {4, 5},
         5},
        {"a row whose URI does not parse is skipped",
         {{4, "garbage", "h"}},
         "lxv://epub/new.epub",
         "h",
         {4, 5},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        execute(connection(), "DELETE FROM recent_document");
        for (const auto& row : c.rows) insert<RecentDocument>(row);
        ContentHash hash([&] { return c.provided; });
        const auto row = lookup<RecentDocument>(c.uri, hash);
        EXPECT_EQ(row.id, c.kept);
        EXPECT_EQ(ids<RecentDocument>(), c.remaining);
        // The stored URI becomes the one just opened, which is how "?page=3&position=9" disappears
        // from the row left by a search hit.
        EXPECT_EQ(get_record<RecentDocument>(connection(), row.id)->uri, c.uri);
    }
}

TEST_F(IdentityTest, MergedPinnedRowsKeepTheLatestOpenAndThePin) {
    auto& db = connection();
    insert<PinnedDocument>({3, "lxv://epub/a.epub", "h"});
    insert<PinnedDocument>({6, "lxv://epub/b.epub", "h"});
    // The row that will be kept gets the older time, no pin and order 0, so each value checked
    // below can only have come from row 6.
    execute(db,
            "UPDATE pinned_document SET is_pinned = 0, last_opened_on = '2020-01-01 "
            "00:00:00.000000', pinning_order = 0 WHERE id = 3");
    execute(db,
            "UPDATE pinned_document SET is_pinned = 1, last_opened_on = '2024-05-06 "
            "07:08:09.000010', pinning_order = 4 WHERE id = 6");
    // Neither stored URI equals the one looked up, so both rows are found through their common
    // hash.
    ContentHash hash([] { return std::optional<std::string>("h"); });
    const auto row = lookup<PinnedDocument>("lxv://epub/c.epub", hash, "Title");
    EXPECT_EQ(ids<PinnedDocument>(), std::vector<std::int64_t>{3});
    const auto stored = get_record<PinnedDocument>(db, row.id).value();
    EXPECT_TRUE(stored.is_pinned);
    EXPECT_EQ(stored.pinning_order, 4);
    // Compared down to the microseconds, so a merge that cut off the fraction of the time would
    // fail.
    EXPECT_EQ(format_timestamp(stored.last_opened_on.value()), "2024-05-06 07:08:09.000010");
    EXPECT_EQ(stored.uri, "lxv://epub/c.epub");
    EXPECT_EQ(stored.title, "Title");
}

}  // namespace
}  // namespace lexivore::database::testing

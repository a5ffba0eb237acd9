/*
 * Tests how opened documents are stored in the recent, pinned and reader tables, and how a later
 * open finds its row again. A fake document supplies the identity (URI, title and content hash)
 * that the database functions take; the tests then compare the returned lists with the raw rows.
 * The thread through them is that a page or position from a search hit is not stored, and that a
 * document is recognised by its URI or, after a move, by its hash.
 */
#include "lexivore/database/recents.h"

#include "database_fixture.h"
#include "lexivore/database/document_identity.h"

namespace lexivore::database::testing {
namespace {

using document::DocumentUri;
using document::OpenerArgs;

// An open document for the lookups: its URI, title and (fixed) content hash.
struct FakeDocument {
    DocumentUri uri;
    std::string title = "Title";
    ContentHash hash = ContentHash::known(std::nullopt);
    DocumentIdentity identity() { return DocumentIdentity{uri, title, hash}; }
};

// Without a hash argument the document has a known but absent hash, so only its URI can identify
// it. Tests that move a file give both paths the same hash.
FakeDocument doc(std::string format, std::string path, OpenerArgs args = {},
                 std::optional<std::string> hash = std::nullopt) {
    return FakeDocument{DocumentUri(std::move(format), std::move(path), std::move(args)), "Title",
                        ContentHash::known(std::move(hash))};
}

// Rows come back in insertion order. The table name is concatenated because SQL parameters cannot
// stand for identifiers, so pass only fixed names.
std::vector<std::string> uris_of_table(const std::string& table) {
    std::vector<std::string> out;
    SQLite::Statement q(connection(), "SELECT uri FROM " + table + " ORDER BY id");
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

TEST(StorageUri, DropsTheSearchHitsPlaceOnly) {
    DocumentUri uri("pdf", "/books/a b.pdf",
                    OpenerArgs{{"reading_mode", 2LL},
                               {"page", 3LL},
                               {"fallback_uri", "lxv://zip/x.zip"},
                               {"position", 10LL}});
    const auto stored = storage_uri(uri);
    EXPECT_FALSE(stored.openner_args.contains("page"));
    EXPECT_FALSE(stored.openner_args.contains("position"));
    // The argument went in as an integer and is read back as text.
    EXPECT_EQ(stored.openner_args.get_text("reading_mode"), "2");
    EXPECT_EQ(stored.openner_args.get_text("fallback_uri"), "lxv://zip/x.zip");
    EXPECT_EQ(uri.openner_args.size(), 4u);  // the source is left alone
    // The key carries both forms: the URI with its kept arguments, and the bare one, which is the
    // same whether taken before or after page and position are dropped.
    const auto key = storage_key(uri);
    EXPECT_EQ(key.uri, stored.to_uri_string());
    EXPECT_EQ(key.bare, uri.to_bare_uri_string());
    EXPECT_EQ(key.format, "pdf");
}

TEST_F(DatabaseTest, OpeningWithAndWithoutAPageKeepsOneRowWithoutThePage) {
    auto hit = doc("pdf", "/books/a.pdf", OpenerArgs{{"page", 3LL}, {"position", 44LL}});
    add_to_recents(hit.identity());
    auto plain = doc("pdf", "/books/a.pdf");
    add_to_recents(plain.identity());
    auto moded = doc("pdf", "/books/a.pdf", OpenerArgs{{"reading_mode", 1LL}, {"page", 9LL}});
    add_to_recents(moded.identity());
    // The single row takes the arguments of the latest open: reading_mode=1 stays from the third
    // document, while its page 9 is dropped.
    EXPECT_EQ(uris_of_table("recent_document"),
              std::vector<std::string>{storage_uri(moded.uri).to_uri_string()});
    const auto recents = get_recents();
    ASSERT_EQ(recents.size(), 1u);
    EXPECT_FALSE(recents[0].uri.openner_args.contains("page"));
}

TEST_F(DatabaseTest, RecentListShowsTheLastTenNewestFirst) {
    for (int i = 0; i < 11; ++i) {
        auto d = doc("txt", "/books/" + std::to_string(i) + ".txt");
        add_to_recents(d.identity());
    }
    // Reopening moves document 3 to the front without adding a row. Of the eleven documents, 0 is
    // now the oldest and falls off the list of ten, though its row stays in the table.
    auto again = doc("txt", "/books/3.txt");
    add_to_recents(again.identity());
    std::vector<std::string> paths;
    for (const auto& r : get_recents()) paths.push_back(r.uri.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  "/books/3.txt", "/books/10.txt", "/books/9.txt", "/books/8.txt", "/books/7.txt",
                  "/books/6.txt", "/books/5.txt", "/books/4.txt", "/books/2.txt", "/books/1.txt"}));
    EXPECT_EQ(scalar("SELECT count(*) FROM recent_document"), "11");
    clear_recents();
    EXPECT_TRUE(get_recents().empty());
}

TEST_F(DatabaseTest, AStoredUriThatDoesNotParseIsSkipped) {
    auto a = doc("txt", "/a.txt");
    add_to_recents(a.identity());
    // The far-future date sorts the bad row first, so it lies within the first two rows that a
    // plain limit would fetch.
    other_connection().exec(
        "INSERT INTO recent_document (title, uri, last_opened_on) VALUES ('bad', 'http://x/y', "
        "'2999-01-01 00:00:00.000000')");
    auto b = doc("txt", "/b.txt");
    add_to_recents(b.identity());
    std::vector<std::string> paths;
    // Both good documents are still returned, so a skipped row does not use up a place in the
    // limit.
    for (const auto& r : get_recents(2)) paths.push_back(r.uri.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/b.txt", "/a.txt"}));
}

TEST_F(DatabaseTest, AMovedPinnedDocumentStaysPinnedUnderItsNewPath) {
    auto before = doc("epub", "/old/book.epub", {}, "h");
    pin(before.identity());
    auto after = doc("epub", "/new/book.epub", {}, "h");
    // The query itself does the move: it finds the old row by hash and rewrites its URI, which the
    // next check reads from the table. It must therefore run before the table is inspected.
    EXPECT_TRUE(is_pinned(after.identity()));
    EXPECT_EQ(uris_of_table("pinned_document"),
              std::vector<std::string>{after.uri.to_uri_string()});
    const auto pinned = get_pinned();
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0].uri.path, "/new/book.epub");
}

TEST_F(DatabaseTest, PinnedListHoldsOnlyPinnedRowsAndClearingRemovesAll) {
    auto first = doc("txt", "/first.txt");
    EXPECT_FALSE(is_pinned(first.identity()));  // creates an unpinned row
    EXPECT_EQ(scalar("SELECT count(*) FROM pinned_document"), "1");
    EXPECT_TRUE(get_pinned().empty());
    auto second = doc("txt", "/second.txt");
    pin(second.identity());
    // Pinning first last puts it at the head of the list, although its row is the older one,
    // created by is_pinned above.
    pin(first.identity());
    std::vector<std::string> paths;
    for (const auto& r : get_pinned()) paths.push_back(r.uri.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/first.txt", "/second.txt"}));
    unpin(first.identity());
    EXPECT_EQ(get_pinned().size(), 1u);
    clear_pinned();
    EXPECT_EQ(scalar("SELECT count(*) FROM pinned_document"), "0");
}

TEST_F(DatabaseTest, RemovalIgnoresOpenerArgumentsButNotOtherPaths) {
    // The second and third paths are near misses. An underscore is a single-character wildcard in
    // SQL LIKE, so an unescaped pattern would also hit aXb, and a plain prefix match would hit the
    // .bak file.
    for (const char* path : {"/books/a_b.txt", "/books/aXb.txt", "/books/a_b.txt.bak"}) {
        auto d = doc("txt", path);
        add_to_recents(d.identity());
        pin(d.identity());
    }
    // Row 1 is a_b.txt, the first one inserted. It now has an argument that the failed URI lacks,
    // while the failed URI has a page that the row lacks, so comparing whole strings would not
    // find it.
    other_connection().exec(
        "UPDATE recent_document SET uri = uri || '?reading_mode=2' WHERE id = 1");
    const DocumentUri failed("txt", "/books/a_b.txt", OpenerArgs{{"page", 4LL}});
    remove_from_recents(failed);
    remove_from_pinned(failed);
    for (const char* table : {"recent_document", "pinned_document"}) {
        EXPECT_EQ(
            uris_of_table(table),
            (std::vector<std::string>{DocumentUri("txt", "/books/aXb.txt").to_uri_string(),
                                      DocumentUri("txt", "/books/a_b.txt.bak").to_uri_string()}))
            << table;
    }
}

TEST_F(DatabaseTest, ReaderRecordsAreStoredWithoutTheHitsPlace) {
    int computations = 0;
    // The hash is computed on demand, and the counter shows how often that happens.
    ContentHash hash([&] {
        ++computations;
        return std::optional<std::string>("h");
    });
    const DocumentUri uri("epub", "/a.epub", OpenerArgs{{"page", 2LL}, {"position", 5LL}});
    DocumentIdentity identity{uri, "T", hash};
    const auto book = find_or_create_book(identity);
    const auto info = find_or_create_position_info(identity);
    EXPECT_EQ(book.uri, DocumentUri("epub", "/a.epub").to_uri_string());
    EXPECT_EQ(info.uri, book.uri);
    // Both lookups needed the hash but shared one identity, so the first result was reused.
    EXPECT_EQ(computations, 1);

    // Both found by URI with a hash: the next open does not compute the hash at all.
    ContentHash untouched([&] {
        ++computations;
        return std::optional<std::string>("h");
    });
    DocumentIdentity reopened{DocumentUri("epub", "/a.epub"), "T", untouched};
    EXPECT_EQ(find_or_create_book(reopened).id, book.id);
    EXPECT_EQ(find_or_create_position_info(reopened).id, info.id);
    EXPECT_FALSE(untouched.computed());
}

}  // namespace
}  // namespace lexivore::database::testing

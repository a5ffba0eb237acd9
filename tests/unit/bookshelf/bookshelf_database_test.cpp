// The bookshelf file: its schema as created, migrations, and files that are not ours or broken.
#include <gtest/gtest.h>

#include <tuple>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "shelf_fixture.h"
#include "lexivore/utils/hashing.h"

namespace lexivore::bookshelf {
namespace {

using testing::ShelfTest;
namespace fs = std::filesystem;

using Column = std::tuple<std::string, std::string, bool>;  // name, type, not null

std::vector<Column> columns(SQLite::Database& db, const std::string& table) {
    std::vector<Column> out;
    SQLite::Statement query(db, "SELECT name, type, \"notnull\" FROM pragma_table_info(?)");
    query.bind(1, table);
    while (query.executeStep()) {
        out.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString(), query.getColumn(2).getInt() != 0);
    }
    return out;
}

TEST_F(ShelfTest, NewFileHasTheFixedSchemaAndIdentity) {
    auto& db = bookshelf_connection();
    const std::vector<std::pair<std::string, std::vector<Column>>> tables = {
        {"author", {{"id", "INTEGER", true}, {"name", "TEXT", true}}},
        {"category", {{"id", "INTEGER", true}, {"name", "TEXT", true}}},
        {"format", {{"id", "INTEGER", true}, {"name", "VARCHAR(64)", true}}},
        {"tag", {{"id", "INTEGER", true}, {"name", "TEXT", true}}},
        {"document",
         {{"id", "INTEGER", true}, {"uri", "TEXT", true}, {"title", "TEXT", true}, {"date_added", "DATETIME", true},
          {"is_favorite", "INTEGER", true}, {"cover_image", "BLOB", false}, {"format_id", "INTEGER", true},
          {"category_id", "INTEGER", false}, {"metadata", "JSON", false}, {"in_reading_list", "INTEGER", true},
          {"is_currently_reading", "INTEGER", true}}},
        {"page", {{"id", "INTEGER", true}, {"number", "INTEGER", true}, {"content", "TEXT", true},
                  {"document_id", "INTEGER", true}}},
        {"document_author", {{"document_id", "INTEGER", true}, {"author_id", "INTEGER", true}}},
        {"document_tag", {{"document_id", "INTEGER", true}, {"tag_id", "INTEGER", true}}},
        {"vw_document_page", {{"page_id", "INTEGER", false}, {"page_number", "INTEGER", false},
                              {"document_id", "INTEGER", false}, {"document_title", "TEXT", false},
                              {"content", "TEXT", false}}},
    };
    // Vectors compare in order, so a moved column fails as well as a missing or retyped one.
    for (const auto& [table, expected] : tables) EXPECT_EQ(columns(db, table), expected) << table;

    const auto sql_of = [&](const std::string& name) {
        SQLite::Statement q(db, "SELECT sql FROM sqlite_master WHERE name = ?");
        q.bind(1, name);
        // An object that does not exist gives empty text, in which no search succeeds, so the
        // check fails with its message.
        return q.executeStep() ? q.getColumn(0).getString() : std::string();
    };
    EXPECT_NE(sql_of("document").find("AUTOINCREMENT"), std::string::npos);
    EXPECT_NE(sql_of("page").find("ON DELETE CASCADE"), std::string::npos);
    const std::string fts = sql_of("document_fts_index");
    for (const char* part : {"fts5", "page_number UNINDEXED", "document_id UNINDEXED", "porter unicode61",
                             "content = 'vw_document_page'", "content_rowid = 'page_id'"}) {
        EXPECT_NE(fts.find(part), std::string::npos) << part;
    }
    // Taking a row out of an external-content FTS5 index needs the exact values that were indexed.
    // The page row has no title, so the trigger has to fetch it from document.
    EXPECT_NE(sql_of("doc_fts_idx_remove").find("SELECT title FROM document"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'document_uri' AND sql LIKE '%UNIQUE%'"), 1);
    EXPECT_EQ(count("PRAGMA application_id"), LEXIVORE_BOOKSHELF_APP_ID);
    EXPECT_EQ(count("PRAGMA user_version"), 2);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    // Foreign keys are a setting of the connection, not of the file, and SQLite normally starts
    // with them off; the cascade from document to page depends on it.
    EXPECT_EQ(count("PRAGMA foreign_keys"), 1);
    // A negative size counts KiB: 65536 KiB is 64 MiB.
    EXPECT_EQ(count("PRAGMA cache_size"), -65536);
}

TEST_F(ShelfTest, SetUpOfACompleteFileWritesNothing) {
    // Closing the last connection moves the contents of the write-ahead log into the file, so the
    // hash covers a settled file.
    close_bookshelf_connection();
    const std::string before = utils::generate_file_md5(file);
    // The write time catches a rewrite with the same bytes, which the hash would miss.
    const auto changes_before = fs::last_write_time(file);
    create_all();
    EXPECT_EQ(utils::generate_file_md5(file), before);
    EXPECT_EQ(fs::last_write_time(file), changes_before);
}

// A file as version 1 wrote it: no list flags, an old trigger without the title.
void write_version_one(const fs::path& path) {
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(R"(CREATE TABLE "format" ("id" INTEGER NOT NULL PRIMARY KEY, "name" VARCHAR(64) NOT NULL))");
    db.exec(R"(CREATE TABLE "document" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "uri" TEXT NOT NULL,
        "title" TEXT NOT NULL, "date_added" DATETIME NOT NULL, "is_favorite" INTEGER NOT NULL,
        "cover_image" BLOB, "format_id" INTEGER NOT NULL, "category_id" INTEGER, "metadata" JSON))");
    db.exec(R"(CREATE TABLE "page" ("id" INTEGER NOT NULL PRIMARY KEY, "number" INTEGER NOT NULL,
        "content" TEXT NOT NULL, "document_id" INTEGER NOT NULL))");
    // The first row gets id 1, which the document below uses as its format_id.
    db.exec("INSERT INTO format (name) VALUES ('txt')");
    db.exec("INSERT INTO document (uri, title, date_added, is_favorite, format_id) "
            "VALUES ('lxv://txt/a', 'Old', '2020-01-01 00:00:00', 0, 1)");
    // Has the name of the current trigger and another body, so a set-up that only looks for the
    // name would leave it in place.
    db.exec("CREATE TRIGGER doc_fts_idx_remove AFTER DELETE ON page BEGIN SELECT 1; END");
    db.exec("PRAGMA user_version=1");
}

TEST_F(ShelfTest, VersionOneGainsTheListFlagsAndTheCurrentTrigger) {
    const fs::path old = dir / "old.sqlite";
    write_version_one(old);
    create_all(old);
    SQLite::Database db(old);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 2);
    // Joins both flags into one text: 0 and 0 give 00. A NULL in either would make the whole
    // result NULL, so this also shows that the old row got its defaults.
    EXPECT_EQ(db.execAndGet("SELECT in_reading_list || is_currently_reading FROM document").getString(), "00");
    EXPECT_NE(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'doc_fts_idx_remove'").getString().find("title"),
              std::string::npos);
    EXPECT_EQ(db.execAndGet("SELECT title FROM document").getString(), "Old");
}

TEST_F(ShelfTest, VersionZeroIsMarkedCurrent) {
    const fs::path zero = dir / "zero.sqlite";
    // Makes a complete file first; then only the version number is put back to 0 before the second
    // set-up.
    create_all(zero);
    { SQLite::Database(zero, SQLite::OPEN_READWRITE).exec("PRAGMA user_version=0"); }
    create_all(zero);
    EXPECT_EQ(SQLite::Database(zero).execAndGet("PRAGMA user_version").getInt(), 2);
}

// Files we must not touch: each is refused, left byte for byte, and the start goes on.
TEST_F(ShelfTest, FilesNotOursAreRefusedAndLeftAlone) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    // The newer file has version 3 where 2 is current, and the foreign one an application id other
    // than the shelf's. The corrupt file is 4096 bytes with no SQLite header, and the truncated
    // one stops after 15 bytes of a header that takes 100.
    const std::vector<Case> cases = {
        {"newer schema", [](const fs::path& p) {
             SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE x (y)");
             db.exec("PRAGMA user_version=3");
         }},
        {"foreign application", [](const fs::path& p) {
             SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE x (y)");
             db.exec("PRAGMA application_id=1234");
         }},
        {"corrupt", [](const fs::path& p) { lexivore::testing::write_file(p, std::string(4096, 'x')); }},
        {"truncated", [](const fs::path& p) { lexivore::testing::write_file(p, "SQLite format 3"); }},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / (c.name + ".sqlite");
        c.make(path);
        const std::string before = utils::generate_file_md5(path);
        // create_all reports the refusal as an exception. create_db_tables, tried next on the same
        // file, must let none out and leave the shelf unavailable.
        EXPECT_THROW(create_all(path), database::DatabaseError) << c.name;
        EXPECT_EQ(utils::generate_file_md5(path), before) << c.name;

        set_bookshelf_database_file(path);
        EXPECT_NO_THROW(create_db_tables()) << c.name;
        EXPECT_FALSE(is_bookshelf_available()) << c.name;
    }
    // Back to the fixture's good file: a refusal must not last once the path points to a usable
    // one.
    set_bookshelf_database_file(file);
    create_db_tables();
    EXPECT_TRUE(is_bookshelf_available());
}

TEST_F(ShelfTest, AFileLockedByAnotherWriterDoesNotStopTheStart) {
    const fs::path locked = dir / "locked.sqlite";
    SQLite::Database other(locked, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    other.exec("PRAGMA locking_mode=EXCLUSIVE");
    other.exec("CREATE TABLE x (y)");
    // The open exclusive transaction keeps other connections out until the rollback, which comes
    // after the checks.
    other.exec("BEGIN EXCLUSIVE");
    set_bookshelf_database_file(locked);
    EXPECT_NO_THROW(create_db_tables());
    EXPECT_FALSE(is_bookshelf_available());
    other.exec("ROLLBACK");
}

}  // namespace
}  // namespace lexivore::bookshelf

/*
 * Checks the database layer against real SQLite files: the schema of a fresh file, the upgrade of
 * older ones, and what a caller sees when a file is damaged, locked, out of space or in a folder
 * without write permission. Tests on the DatabaseTest fixture work on the database at path_, while
 * the plain TEST cases build a file in a temporary folder and hand it to init_database,
 * migrate_database_file or start_database. Results are mostly read back over separate SQLite
 * connections, with table_info, unique_columns and revision_of turning the schema into plain
 * values to compare. Where a test has used the layer's own connection, it calls
 * close_thread_connection before it damages the file or takes away folder permissions.
 */
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "lexivore/database/annotations.h"
#include "lexivore/database/database.h"
#include "lexivore/database/documents.h"
#include "lexivore/database/errors.h"
#include "lexivore/database/migrations.h"

namespace lexivore::database::testing {
namespace {

namespace fs = std::filesystem;
using lexivore::testing::read_file;
using lexivore::testing::write_file;

// Equality is member by member, so comparing two vectors of these checks column order, type text,
// nullability, default and key in one step.
struct ColumnInfo {
    std::string name, type;
    bool not_null;
    // The text is the SQL source of the default, so an explicit DEFAULT NULL shows as "NULL" and
    // differs from the empty text of a column without a default.
    std::string default_value;  // as PRAGMA table_info shows it, "" for none
    bool primary_key;
    bool operator==(const ColumnInfo&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison shows readable columns
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const ColumnInfo& c) {
    return os << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
              << " default=" << c.default_value << (c.primary_key ? " PK" : "");
}

// Columns come back in table order. A table that does not exist gives an empty vector, not an
// error.
std::vector<ColumnInfo> table_info(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(db,
                        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
    q.bind(1, table);
    std::vector<ColumnInfo> out;
    while (q.executeStep()) {
        out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(),
                       q.getColumn(2).getInt() != 0, q.getColumn(3).getString(),
                       q.getColumn(4).getInt() != 0});
    }
    return out;
}

// Joins the table's indexes to their columns and keeps the unique ones. Origin 'pk' is left out,
// so an index made for a primary key is not counted, while CREATE UNIQUE INDEX and UNIQUE
// constraints both are. A unique index over two columns would give two names, just as two
// single-column indexes would.
std::vector<std::string> unique_columns(SQLite::Database& db, const std::string& table) {
    SQLite::Statement q(
        db,
        "SELECT ii.name FROM pragma_index_list(?1) il, pragma_index_info(il.name) ii "
        "WHERE il.\"unique\" AND il.origin != 'pk' ORDER BY ii.name");
    q.bind(1, table);
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

std::string revision_of(const fs::path& file) {
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    return recorded_revision(db, "schema_version").value_or("<none>");
}

// Compared as text with the default stored in the schema, so even a change of spacing there shows
// up. %f gives seconds with three decimals, and the appended '000' pads them to six.
const std::string kNow = "strftime('%Y-%m-%d %H:%M:%f', 'now') || '000'";

// The columns shared by the four document tables. content_hash must stay last: a migration adds it
// at the end of an old book table, and this list is compared with such a table too.
std::vector<ColumnInfo> document_columns() {
    return {{"id", "INTEGER", true, "", true},
            {"title", "VARCHAR(512)", true, "", false},
            {"uri", "VARCHAR(1024)", true, "", false},
            {"content_hash", "TEXT", false, "", false}};
}

// The columns shared by bookmark, note and quote. The order is that of a fresh file; a bookmark
// table upgraded from an older one has the same names in another order.
std::vector<ColumnInfo> annotation_columns() {
    return {{"id", "INTEGER", true, "", true},
            {"title", "VARCHAR(255)", true, "", false},
            {"page_number", "INTEGER", true, "", false},
            {"position", "INTEGER", true, "0", false},
            {"section_title", "VARCHAR(1024)", true, "", false},
            {"section_identifier", "VARCHAR(1024)", true, "", false},
            {"date_created", "DATETIME", false, kNow, false},
            {"date_updated", "DATETIME", false, "", false},
            {"book_id", "INTEGER", true, "", false}};
}

// Takes the base list by value, so the extra columns go on the end of a copy and keep their given
// order.
std::vector<ColumnInfo> plus(std::vector<ColumnInfo> base, const std::vector<ColumnInfo>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

TEST_F(DatabaseTest, FreshFileHasEveryTableOfTheSchema) {
    // The map sorts its keys by byte value, as ORDER BY name does by default in SQLite, so the key
    // list can be compared directly with the table list read from the file.
    const std::map<std::string, std::vector<ColumnInfo>> expected{
        {"book", document_columns()},
        {"document_position_info",
         plus(document_columns(), {{"last_page", "INTEGER", false, "0", false},
                                   {"last_position", "INTEGER", false, "0", false}})},
        {"recent_document",
         plus(document_columns(), {{"last_opened_on", "DATETIME", false, kNow, false}})},
        {"pinned_document",
         plus(document_columns(), {{"last_opened_on", "DATETIME", false, kNow, false},
                                   {"is_pinned", "BOOLEAN", false, "0", false},
                                   {"pinning_order", "INTEGER", false, "0", false}})},
        {"bookmark", annotation_columns()},
        {"note", plus(annotation_columns(), {{"content", "TEXT", true, "", false},
                                             {"start_pos", "INTEGER", false, "NULL", false},
                                             {"end_pos", "INTEGER", false, "NULL", false}})},
        {"quote", plus(annotation_columns(), {{"content", "TEXT", true, "", false},
                                              {"start_pos", "INTEGER", true, "", false},
                                              {"end_pos", "INTEGER", true, "", false}})},
        {"note_tag",
         {{"id", "INTEGER", true, "", true}, {"title", "VARCHAR(512)", true, "", false}}},
        {"quote_tag",
         {{"id", "INTEGER", true, "", true}, {"title", "VARCHAR(512)", true, "", false}}},
        {"notes_tags",
         {{"note_id", "INTEGER", false, "", false}, {"note_tag_id", "INTEGER", false, "", false}}},
        {"quotes_tags",
         {{"quote_id", "INTEGER", false, "", false},
          {"quote_tag_id", "INTEGER", false, "", false}}},
        {"schema_version", {{"revision", "VARCHAR(32)", true, "", true}}},
    };
    auto db = other_connection();
    // sqlite_master also lists tables that SQLite makes for itself, such as sqlite_sequence for
    // AUTOINCREMENT, so one of those would fail the comparison as well.
    SQLite::Statement names(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    std::vector<std::string> tables;
    while (names.executeStep()) tables.push_back(names.getColumn(0).getString());
    std::vector<std::string> expected_tables;
    for (const auto& [name, columns] : expected) expected_tables.push_back(name);
    EXPECT_EQ(tables, expected_tables);

    for (const auto& [table, columns] : expected) {
        EXPECT_EQ(table_info(db, table), columns) << table;
    }
    // In these tables a document is identified by its uri, and no other column may be unique.
    for (const auto* table :
         {"book", "document_position_info", "recent_document", "pinned_document"}) {
        EXPECT_EQ(unique_columns(db, table), std::vector<std::string>{"uri"}) << table;
    }
    for (const auto* table : {"note_tag", "quote_tag"}) {
        EXPECT_EQ(unique_columns(db, table), std::vector<std::string>{"title"}) << table;
    }
    // Repeated values must be allowed here: one book can have several bookmarks on the same page,
    // for example.
    for (const auto* table : {"bookmark", "note", "quote", "notes_tags", "quotes_tags"}) {
        EXPECT_TRUE(unique_columns(db, table).empty()) << table;
    }
    // WAL mode is stored in the database file, so it outlasts the connection that set it.
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(revision_of(path_), "0002");
}

TEST_F(DatabaseTest, DefaultsOfTheSchemaApplyToBareInserts) {
    auto db = other_connection();
    // last_opened_on is left out so that the schema's own default fills it, not a value from C++
    // code.
    db.exec("INSERT INTO recent_document (title, uri) VALUES ('t', 'u')");
    db.exec(
        "INSERT INTO note (title, page_number, section_title, section_identifier, book_id, "
        "content) "
        "VALUES ('', 1, '', '', 1, 'c')");
    const auto stamp = scalar("SELECT last_opened_on FROM recent_document");
    // The date takes 10 characters, the space 1, the time with milliseconds 12 and the padding 3,
    // which makes 26.
    EXPECT_EQ(stamp.size(), 26u) << stamp;
    EXPECT_TRUE(parse_timestamp(stamp).has_value());
    // Joining text with NULL gives NULL in SQL, so ifnull is needed to make the empty positions
    // visible.
    EXPECT_EQ(scalar("SELECT position || '/' || ifnull(start_pos, 'null') || '/' || "
                     "ifnull(end_pos, 'null') FROM note"),
              "0/null/null");
    // The note above was accepted without start_pos and end_pos. A quote requires both and has no
    // default for them, so the same kind of insert must fail.
    EXPECT_THROW(
        db.exec("INSERT INTO quote (title, page_number, section_title, section_identifier, "
                "book_id, content) VALUES ('', 1, '', '', 1, 'c')"),
        SQLite::Exception);
    // The title differs but the uri 'u' is already taken, so the unique index rejects the row.
    EXPECT_THROW(db.exec("INSERT INTO recent_document (title, uri) VALUES ('t2', 'u')"),
                 SQLite::Exception);
}

// An older file: only a `book` table, without the content hash column, and no revision.
fs::path make_baseline_file(const fs::path& dir) {
    const auto file = dir / "database.sqlite";
    // The connection closes when the function returns, so the file is complete before a test opens
    // it again.
    SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE book (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR(512) NOT NULL, "
        "uri VARCHAR(1024) NOT NULL)");
    db.exec("CREATE UNIQUE INDEX ix_book_uri ON book (uri)");
    // Ids 4 and 9 leave gaps on purpose of the check: a migration that copied rows and numbered
    // them afresh would be noticed. The second uri carries a query part that must survive
    // unchanged.
    db.exec(
        "INSERT INTO book (id, title, uri) VALUES (4, 'Old', 'lxv://epub/old.epub'), "
        "(9, 'Older', 'lxv://pdf/older.pdf?page=2')");
    return file;
}

TEST(DatabaseMigration, UntrackedFileWithBookTableIsRecordedAtTheBaselineAndMigrated) {
    const auto dir = lexivore::testing::make_temp_dir("baseline");
    const auto file = make_baseline_file(dir);

    // With no scripts to run, only the baseline is recorded and no table changes.
    const auto empty_scripts = lexivore::testing::make_temp_dir("no-scripts");
    DatabaseOptions options;
    options.path = file;
    // An empty folder takes the place of the usual scripts, which separates recording the baseline
    // from running migrations.
    options.migrations_folder = empty_scripts;
    init_database(options);
    EXPECT_EQ(revision_of(file), "28099038d8d6");
    {
        SQLite::Database db(file, SQLite::OPEN_READONLY);
        // Still id, title and uri: content_hash has not been added yet.
        EXPECT_EQ(table_info(db, "book").size(), 3u);
    }

    // Without a folder override the program's own scripts run, starting from the baseline that the
    // first call recorded.
    options.migrations_folder.reset();
    init_database(options);
    EXPECT_EQ(revision_of(file), "0002");
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    EXPECT_EQ(table_info(db, "book"), document_columns());
    // content_hash IS NULL is read as 1 or 0, so the trailing "|1" below means that an old row
    // received no hash.
    SQLite::Statement rows(db, "SELECT id, title, uri, content_hash IS NULL FROM book ORDER BY id");
    std::vector<std::string> seen;
    while (rows.executeStep()) {
        seen.push_back(rows.getColumn(0).getString() + "|" + rows.getColumn(1).getString() + "|" +
                       rows.getColumn(2).getString() + "|" + rows.getColumn(3).getString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"4|Old|lxv://epub/old.epub|1",
                                              "9|Older|lxv://pdf/older.pdf?page=2|1"}));
    // Tables the old file never had are created too, along with their unique indexes.
    EXPECT_TRUE(db.tableExists("quotes_tags"));
    EXPECT_EQ(unique_columns(db, "note_tag"), std::vector<std::string>{"title"});
}

TEST(DatabaseMigration, OlderTablesGetTheirMissingColumnsAtTheEnd) {
    const auto dir = lexivore::testing::make_temp_dir("old-columns");
    const auto file = make_baseline_file(dir);
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TABLE bookmark (id INTEGER NOT NULL PRIMARY KEY, title VARCHAR(255) NOT NULL, "
            "page_number INTEGER NOT NULL, position INTEGER NOT NULL, book_id INTEGER NOT NULL)");
        // The values go by position: id 1, title 'kept', page 3, position 7, book 4. The checks
        // below look for this row under book 4.
        db.exec("INSERT INTO bookmark VALUES (1, 'kept', 3, 7, 4)");
    }
    DatabaseOptions options;
    options.path = file;
    init_database(options);
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    std::vector<std::string> names;
    for (const auto& c : table_info(db, "bookmark")) names.push_back(c.name);
    // ADD COLUMN can only append, so the new columns follow book_id here. Only names are compared,
    // because annotation_columns() has the order of a fresh file.
    EXPECT_EQ(names, (std::vector<std::string>{"id", "title", "page_number", "position", "book_id",
                                               "section_title", "section_identifier",
                                               "date_created", "date_updated"}));
    // Reads the row through the layer's own query, which shows that the different column order
    // does not mix up the fields.
    const auto bookmarks = annotations_of<Bookmark>(4);
    ASSERT_EQ(bookmarks.size(), 1u);
    EXPECT_EQ(bookmarks[0].title, "kept");
    EXPECT_EQ(bookmarks[0].position, 7);
    // The row predates this column, which is NOT NULL, so it has to read as empty text.
    EXPECT_EQ(bookmarks[0].section_title, "");
    // A row that predates the column has no known creation time and must read as absent, not as
    // the time of the migration.
    EXPECT_FALSE(bookmarks[0].date_created.has_value());
}

TEST_F(DatabaseTest, ReopeningAMigratedFileChangesNothing) {
    get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt);
    DatabaseOptions options;
    options.path = path_;
    // The file is already at the newest revision, so a second run must neither fail on existing
    // tables nor lose the stored row.
    init_database(options);
    EXPECT_EQ(revision_of(path_), "0002");
    EXPECT_EQ(scalar("SELECT count(*) FROM book"), "1");
}

// Files we must refuse stay byte for byte as they were.
TEST(DatabaseMigration, FilesItCannotUseAreRefusedAndLeftUntouched) {
    // make writes the file to be refused, and message_part is text that the error has to contain.
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
        std::string message_part;
    };
    const std::vector<Case> cases{
        {"random bytes",
         [](const fs::path& f) {
             std::string bytes(4096, '\0');
             // A fixed formula gives the same bytes on each run: 0, 138, 25 and so on. They do not
             // begin with SQLite's file header, so the content is rejected.
             for (std::size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>((i * 7919) % 251);
             write_file(f, bytes);
         },
         "not a database"},
        {"unknown revision",
         [](const fs::path& f) {
             SQLite::Database db(f, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE book (id INTEGER PRIMARY KEY, title TEXT, uri TEXT)");
             db.exec("CREATE TABLE schema_version (revision VARCHAR(32) NOT NULL PRIMARY KEY)");
             // The table layout is readable, but no script carries this revision, so there is no
             // known path from it to the current schema.
             db.exec("INSERT INTO schema_version VALUES ('0042')");
         },
         "0042"},
    };
    for (const auto& c : cases) {
        const auto dir = lexivore::testing::make_temp_dir("refused");
        const auto file = dir / "database.sqlite";
        c.make(file);
        // Taken before the call, as the reference for the byte comparison afterwards.
        const auto bytes = read_file(file);
        DatabaseOptions options;
        options.path = file;
        try {
            init_database(options);
            // Reached only when init_database returns normally. An exception of another type is
            // not caught below and fails the test as well.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.label << ": " << e.what();
        }
        // A plain comparison inside EXPECT_TRUE keeps a failure from printing the whole binary
        // content.
        EXPECT_TRUE(read_file(file) == bytes) << c.label;
        // The database must be the only entry left, so a stray journal, WAL file or backup copy
        // counts as a failure.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << c.label;
    }
}

TEST(DatabaseMigration, AFailingScriptIsRolledBackWithItsRevision) {
    const auto scripts = lexivore::testing::make_temp_dir("scripts");
    write_file(scripts / "0001_first.sql", "CREATE TABLE one (a INTEGER);\n");
    // The first two statements succeed and the third names a table that does not exist. This
    // leaves real changes to undo when the script fails.
    write_file(scripts / "0002_second.sql",
               "CREATE TABLE two (a INTEGER);\nALTER TABLE one ADD COLUMN IF NOT EXISTS b TEXT;\n"
               "INSERT INTO nowhere VALUES (1);\n");
    const auto file = lexivore::testing::make_temp_dir("fail") / "x.sqlite";
    MigrationSettings settings{scripts, std::nullopt};
    EXPECT_THROW(migrate_database_file(file, settings), DatabaseError);
    // The first script stays committed with its revision; only the failing one is taken back.
    EXPECT_EQ(revision_of(file), "0001");
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    EXPECT_FALSE(db.tableExists("two"));
    // Only column a remains: the added column b was rolled back together with table two.
    EXPECT_EQ(table_info(db, "one").size(), 1u);
}

TEST(DatabaseMigration, GenericRunnerAddsMissingColumnsOnce) {
    const auto scripts = lexivore::testing::make_temp_dir("scripts");
    // Holds the cases that splitting at semicolons would get wrong, one in a comment and one in a
    // string. SQLite has no IF NOT EXISTS for ADD COLUMN, so the runner has to handle it; the last
    // line names a column that exists and must be skipped.
    write_file(scripts / "0001_base.sql",
               "-- a comment; with a semicolon\nCREATE TABLE IF NOT EXISTS t (a INTEGER);\n"
               "ALTER TABLE t ADD COLUMN IF NOT EXISTS b TEXT NOT NULL DEFAULT 'x;y';\n"
               "ALTER TABLE t ADD COLUMN IF NOT EXISTS a INTEGER;\n");
    // Script numbers may have gaps: 0010 follows 0001 directly.
    write_file(scripts / "0010_more.sql", "INSERT INTO t (a) VALUES (1);");
    write_file(scripts / "README", "not a script");
    const auto file = lexivore::testing::make_temp_dir("generic") / "x.sqlite";
    MigrationSettings settings{scripts, std::nullopt};
    EXPECT_EQ(migrate_database_file(file, settings), "0010");
    // The second run has nothing left to do and still returns the current revision.
    EXPECT_EQ(migrate_database_file(file, settings), "0010");
    SQLite::Database db(file, SQLite::OPEN_READONLY);
    EXPECT_EQ(table_info(db, "t").size(), 2u);
    // Joins the row count and the default of b. "1x;y" shows that the INSERT ran once over both
    // calls and that the default was not cut at its semicolon.
    EXPECT_EQ(db.execAndGet("SELECT count(*) || b FROM t").getString(), "1x;y");

    // This one extra script beside 0010_more.sql is enough to make the listing of the folder fail;
    // a folder that does not exist fails too.
    write_file(scripts / "10_again.sql", "SELECT 1;");
    EXPECT_THROW(list_migration_scripts(scripts), DatabaseError);
    EXPECT_THROW(list_migration_scripts(scripts / "missing"), DatabaseError);
}

TEST(DatabaseFailures, LockedFileGivesAClearError) {
    const auto dir = lexivore::testing::make_temp_dir("locked");
    const auto file = dir / "database.sqlite";
    SQLite::Database holder(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    holder.exec("CREATE TABLE book (id INTEGER PRIMARY KEY, title TEXT, uri TEXT)");
    // The file is in SQLite's default rollback-journal mode, where an exclusive lock keeps out
    // readers as well as writers. In WAL mode readers could still get in.
    holder.exec("BEGIN EXCLUSIVE");
    DatabaseOptions options;
    options.path = file;
    // The lock is held for the whole call, so waiting cannot help; a short timeout keeps the test
    // fast.
    options.busy_timeout = std::chrono::milliseconds(50);
    try {
        init_database(options);
        ADD_FAILURE() << "opened a locked file";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    holder.exec("ROLLBACK");
}

// Runs `body` on a thread without the capabilities that let root ignore file permissions.
void without_permission_override(const std::function<void()>& body) {
    // Linux keeps capabilities per thread, and the raw system call changes only the calling one.
    // Dropping them on a worker leaves the test's own thread able to restore permissions
    // afterwards.
    std::thread worker([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface passes the sets as two 32-bit halves. The three capabilities
        // have numbers below 32, so only the first half changes.
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) == 0) {
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                // Clears only the effective bit. For CAP_DAC_OVERRIDE, number 1, the mask is 1u <<
                // 1 = 2.
                data[0].effective &= ~(1u << cap);
            }
            syscall(SYS_capset, &header, data);
        }
        // The body must handle its own exceptions: one that leaves a thread function ends the
        // whole process.
        body();
    });
    worker.join();
}

TEST(DatabaseFailures, ReadOnlyFolderGivesAClearError) {
    // Without an existing file its creation fails. With one, SQLite still needs to create files
    // beside it for WAL mode.
    for (const bool existing : {false, true}) {
        const auto dir = lexivore::testing::make_temp_dir("readonly");
        DatabaseOptions options;
        options.path = dir / "database.sqlite";
        if (existing) {
            init_database(options);
            close_thread_connection();
        }
        const auto files_before =
            std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        // Read and execute let the folder be listed and entered, but nothing can be created or
        // removed in it.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        without_permission_override([&] {
            try {
                init_database(options);
                ADD_FAILURE() << "used a database in a read-only folder, existing=" << existing;
            } catch (const DatabaseError& e) {
                // The message has to name the file, so that a user can tell which folder to look
                // at.
                EXPECT_NE(std::string(e.what()).find("database.sqlite"), std::string::npos)
                    << e.what();
            }
        });
        // Done after the worker has ended, so that the folder can be changed and deleted again.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                  files_before);
    }
}

TEST_F(DatabaseTest, FullDiskFailsTheWriteAndKeepsEarlierData) {
    auto book = get_or_create_document<Book>("T", "lxv://txt/a.txt", std::nullopt);
    auto& db = connection();
    const auto pages = db.execAndGet("PRAGMA page_count").getInt();
    // The page limit belongs to this connection and is not stored in the file. It stands in for a
    // full disk by leaving room for two more pages.
    db.exec("PRAGMA max_page_count = " + std::to_string(pages + 2));
    Note big;
    big.book_id = book.id;
    // 64 KiB needs about 16 pages of SQLite's default 4096 bytes, far more than the two allowed.
    big.content = std::string(64 * 1024, 'x');
    try {
        add_annotation(big);
        ADD_FAILURE() << "wrote past the end of the disk";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("full"), std::string::npos) << e.what();
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM note"), "0");
    EXPECT_EQ(scalar("SELECT title FROM book"), "T");
    // With the limit raised, the same note goes in, which shows that the failed write left no open
    // transaction or broken connection behind.
    db.exec("PRAGMA max_page_count = 1073741823");
    add_annotation(big);
    EXPECT_EQ(scalar("SELECT count(*) FROM note"), "1");
}

// The start of the program: a damaged file is moved aside and replaced, a folder that cannot
// be written gets a temporary database; either is reported, neither stops the start.
TEST(DatabaseRecoveryAtStart, UnreadableFilesAreMovedAsideAndReplaced) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases{
        {"text", [](const fs::path& f) { write_file(f, std::string(3000, 'x')); }},
        {"header", [](const fs::path& f) {
             std::string bytes = read_file(f);
             // A SQLite file starts with a 16-byte identifying string; without it the rest is not
             // recognised, though it is intact.
             for (std::size_t i = 0; i < 16; ++i) bytes[i] = 'Z';
             write_file(f, bytes);
         }},
        {"truncated", [](const fs::path& f) { write_file(f, read_file(f).substr(0, 1500)); }},
        // One page of a table overwritten: the file opens, its integrity check fails.
        {"one page", [](const fs::path& f) {
             std::string bytes = read_file(f);
             ASSERT_GE(bytes.size(), 3 * 4096u);
             // Overwrites the third page, bytes 8192 to 12287. The first page with the header
             // stays valid.
             for (std::size_t i = 2 * 4096; i < 3 * 4096; ++i) bytes[i] = static_cast<char>(i * 31);
             write_file(f, bytes);
         }},
    };
    for (const auto& c : cases) {
        const auto dir = lexivore::testing::make_temp_dir("damaged");
        DatabaseOptions options;
        options.path = dir / "database.sqlite";
        init_database(options);
        {
            SQLite::Database db(*options.path, SQLite::OPEN_READWRITE);
            // Moves changes from the WAL into the main file, and the next line leaves WAL mode.
            // The damage then hits the whole content, with no side file that could still supply
            // good pages.
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
            db.exec("PRAGMA journal_mode=DELETE");
        }
        close_thread_connection();
        c.damage(*options.path);
        // Read after the damage, since the file moved aside must keep exactly these bytes for a
        // later rescue attempt.
        const std::string damaged = read_file(*options.path);

        const auto recovery = start_database(options);
        // A fatal check, because the lines below dereference the result.
        ASSERT_TRUE(recovery.has_value()) << c.label;
        EXPECT_FALSE(recovery->temporary) << c.label;
        ASSERT_TRUE(recovery->moved_aside.has_value()) << c.label;
        EXPECT_EQ(recovery->moved_aside->parent_path(), dir) << c.label;
        EXPECT_EQ(read_file(*recovery->moved_aside), damaged) << c.label;
        // The fresh database works.
        EXPECT_EQ(current_connection_settings()->path, fs::absolute(*options.path)) << c.label;
        // Querying book shows that the replacement has the schema and is not just an empty file.
        EXPECT_NO_THROW(connection().execAndGet("SELECT count(*) FROM book")) << c.label;
        close_thread_connection();
        // A sound file is used as it is, with nothing to report.
        EXPECT_FALSE(start_database(options).has_value()) << c.label;
        close_thread_connection();
    }
}

TEST(DatabaseRecoveryAtStart, AFolderThatCannotBeWrittenGetsATemporaryDatabase) {
    for (const bool existing : {false, true}) {
        const auto dir = lexivore::testing::make_temp_dir("readonly-start");
        DatabaseOptions options;
        // The database gets a subfolder of its own, so only that folder loses its write
        // permission.
        options.path = dir / "database" / "database.sqlite";
        fs::create_directories(options.path->parent_path());
        if (existing) {
            init_database(options);
            close_thread_connection();
        }
        fs::permissions(options.path->parent_path(), fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
        without_permission_override([&] {
            const auto recovery = start_database(options);
            ASSERT_TRUE(recovery.has_value());
            EXPECT_TRUE(recovery->temporary);
            EXPECT_FALSE(recovery->moved_aside.has_value());
            EXPECT_FALSE(recovery->reason.empty());
            // The temporary database must lie outside the folder that cannot be written.
            EXPECT_NE(current_connection_settings()->path.parent_path(), options.path->parent_path());
            EXPECT_NO_THROW(connection().execAndGet("SELECT count(*) FROM book"));
            // Closed inside the body, on the same thread that opened it.
            close_thread_connection();
        });
        fs::permissions(options.path->parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    }
}

}  // namespace
}  // namespace lexivore::database::testing

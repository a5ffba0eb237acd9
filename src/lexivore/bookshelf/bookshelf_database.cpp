/*
 * Sets up the bookshelf's SQLite file and hands out connections to it. At start-up
 * create_db_tables runs create_all, which checks whose file it is, creates missing schema objects
 * in one transaction and ends in perform_migrations. After that, callers use bookshelf_connection,
 * which keeps one connection per thread and reopens it when the generation counter shows that the
 * file was set again. A mutex guards the path, the counters and the availability flag are atomics,
 * and the connection is thread-local, so it needs no lock here.
 */
#include "lexivore/bookshelf/bookshelf_database.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "lexivore/logger.h"
#include "lexivore/paths.h"

namespace lexivore::bookshelf {

namespace {

auto logger() { return get_logger("bookshelf.database"); }

// Every object of the schema, each after the objects it refers to.
constexpr std::string_view kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS "author" ("id" INTEGER NOT NULL PRIMARY KEY, "name" TEXT NOT NULL))",
    R"(CREATE INDEX IF NOT EXISTS "author_name" ON "author" ("name"))",
    R"(CREATE TABLE IF NOT EXISTS "category" ("id" INTEGER NOT NULL PRIMARY KEY, "name" TEXT NOT NULL))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "category_name" ON "category" ("name"))",
    R"(CREATE TABLE IF NOT EXISTS "format" ("id" INTEGER NOT NULL PRIMARY KEY, "name" VARCHAR(64) NOT NULL))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "format_name" ON "format" ("name"))",
    R"(CREATE TABLE IF NOT EXISTS "tag" ("id" INTEGER NOT NULL PRIMARY KEY, "name" TEXT NOT NULL))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "tag_name" ON "tag" ("name"))",
    R"(CREATE TABLE IF NOT EXISTS "document" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
    R"("uri" TEXT NOT NULL, "title" TEXT NOT NULL, "date_added" DATETIME NOT NULL, )"
    R"("is_favorite" INTEGER NOT NULL, "cover_image" BLOB, "format_id" INTEGER NOT NULL, )"
    R"("category_id" INTEGER, "metadata" JSON, "in_reading_list" INTEGER NOT NULL, )"
    R"("is_currently_reading" INTEGER NOT NULL, )"
    R"(FOREIGN KEY ("format_id") REFERENCES "format" ("id"), )"
    R"(FOREIGN KEY ("category_id") REFERENCES "category" ("id")))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "document_uri" ON "document" ("uri"))",
    R"(CREATE INDEX IF NOT EXISTS "document_title" ON "document" ("title"))",
    R"(CREATE INDEX IF NOT EXISTS "document_date_added" ON "document" ("date_added"))",
    R"(CREATE INDEX IF NOT EXISTS "document_format_id" ON "document" ("format_id"))",
    R"(CREATE INDEX IF NOT EXISTS "document_category_id" ON "document" ("category_id"))",
    R"(CREATE TABLE IF NOT EXISTS "page" ("id" INTEGER NOT NULL PRIMARY KEY, "number" INTEGER NOT NULL, )"
    R"("content" TEXT NOT NULL, "document_id" INTEGER NOT NULL, )"
    R"(FOREIGN KEY ("document_id") REFERENCES "document" ("id") ON DELETE CASCADE))",
    R"(CREATE INDEX IF NOT EXISTS "page_document_id" ON "page" ("document_id"))",
    R"(CREATE TABLE IF NOT EXISTS "document_author" ("document_id" INTEGER NOT NULL, )"
    R"("author_id" INTEGER NOT NULL, PRIMARY KEY ("document_id", "author_id"), )"
    R"(FOREIGN KEY ("document_id") REFERENCES "document" ("id") ON DELETE CASCADE, )"
    R"(FOREIGN KEY ("author_id") REFERENCES "author" ("id") ON DELETE CASCADE))",
    R"(CREATE INDEX IF NOT EXISTS "documentauthor_document_id" ON "document_author" ("document_id"))",
    R"(CREATE INDEX IF NOT EXISTS "documentauthor_author_id" ON "document_author" ("author_id"))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "documentauthor_document_id_author_id" )"
    R"(ON "document_author" ("document_id", "author_id"))",
    R"(CREATE TABLE IF NOT EXISTS "document_tag" ("document_id" INTEGER NOT NULL, )"
    R"("tag_id" INTEGER NOT NULL, PRIMARY KEY ("document_id", "tag_id"), )"
    R"(FOREIGN KEY ("document_id") REFERENCES "document" ("id") ON DELETE CASCADE, )"
    R"(FOREIGN KEY ("tag_id") REFERENCES "tag" ("id") ON DELETE CASCADE))",
    R"(CREATE INDEX IF NOT EXISTS "documenttag_document_id" ON "document_tag" ("document_id"))",
    R"(CREATE INDEX IF NOT EXISTS "documenttag_tag_id" ON "document_tag" ("tag_id"))",
    R"(CREATE UNIQUE INDEX IF NOT EXISTS "documenttag_document_id_tag_id" )"
    R"(ON "document_tag" ("document_id", "tag_id"))",
    R"(CREATE VIEW IF NOT EXISTS vw_document_page AS SELECT page.id AS page_id, )"
    R"(page.number AS page_number, document.id AS document_id, document.title AS document_title, )"
    R"(page.content AS content FROM page INNER JOIN document ON page.document_id = document.id)",
    R"(CREATE VIRTUAL TABLE IF NOT EXISTS document_fts_index USING fts5(page_number UNINDEXED, )"
    R"(document_id UNINDEXED, document_title, content, tokenize = 'porter unicode61', )"
    R"(content = 'vw_document_page', content_rowid = 'page_id'))",
};

// The names create_all makes; a file holding all of them (and the current trigger) is left as
// it is.
const std::set<std::string>& expected_objects() {
    // Built once from kSchema, so a statement added there is checked for without a second list to
    // maintain. The trigger has its own constant and is added by hand.
    static const std::set<std::string> names = [] {
        std::set<std::string> out;
        for (const auto statement : kSchema) {
            // The name is the quoted or bare word before " ON " / " (" / " AS " / " USING ".
            const std::string text(statement);
            // 14 is the length of "IF NOT EXISTS ", so the name starts right after it. For the
            // index on author the slice runs to the next space and gives "author_name" with its
            // quotes, which are then cut off; vw_document_page is bare and stays as it is. A
            // statement without that phrase would yield a wrong name.
            const auto exists = text.find("IF NOT EXISTS ") + 14;
            auto end = text.find_first_of(" (", exists);
            std::string name = text.substr(exists, end - exists);
            if (!name.empty() && name.front() == '"') name = name.substr(1, name.size() - 2);
            out.insert(name);
        }
        out.insert("doc_fts_idx_remove");
        return out;
    }();
    return names;
}

int pragma_int(SQLite::Database& db, const char* pragma) {
    return db.execAndGet(std::string("PRAGMA ") + pragma).getInt();
}

std::mutex g_file_mutex;
std::optional<std::filesystem::path> g_file;
// Raised each time the file is set; a connection carrying another value was opened for an earlier
// setting.
std::atomic<std::uint64_t> g_generation{0};
std::atomic<bool> g_available{true};

// Shared by all threads, so two connections of the process do not get the same number; the first
// one is 1.
std::atomic<std::uint64_t> g_connection_serial{0};

struct ThreadConnection {
    std::uint64_t generation = 0;
    std::uint64_t serial = 0;
    std::unique_ptr<AutoOptimizedAPSWDatabase> holder;
};
// A plain pointer stays usable after the thread's destructors ran, as in the reader's holder.
thread_local ThreadConnection* t_connection = nullptr;
struct ThreadConnectionOwner {
    ~ThreadConnectionOwner() {
        delete t_connection;
        t_connection = nullptr;
    }
};
thread_local ThreadConnectionOwner t_connection_owner;

// Makes the thread's record on first use. Naming the owner there forces this thread to construct
// it, and only a constructed thread_local has its destructor run at thread exit; without it the
// connection would not be closed then.
ThreadConnection& thread_connection() {
    if (!t_connection) {
        (void)&t_connection_owner;
        t_connection = new ThreadConnection;
    }
    return *t_connection;
}

// Tells the current trigger from an older one by the word "title" in its stored SQL. A missing
// trigger also counts as not current.
bool trigger_passes_title(SQLite::Database& db) {
    SQLite::Statement query(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?");
    query.bind(1, "doc_fts_idx_remove");
    if (!query.executeStep()) return false;
    return query.getColumn(0).getString().find("title") != std::string::npos;
}

// Whether every schema object exists, the trigger is current and the id is ours.
bool schema_is_complete(SQLite::Database& db) {
    std::set<std::string> found;
    SQLite::Statement query(db, "SELECT name FROM sqlite_master");
    while (query.executeStep()) found.insert(query.getColumn(0).getString());
    // Only missing names matter; extra objects, such as the tables FTS5 makes for its index, are
    // ignored.
    for (const auto& name : expected_objects()) {
        if (!found.contains(name)) return false;
    }
    return trigger_passes_title(db) && pragma_int(db, "application_id") == LEXIVORE_BOOKSHELF_APP_ID;
}

// The table-valued form of table_info accepts bound parameters. An unknown table gives no rows,
// hence false.
bool has_column(SQLite::Database& db, std::string_view table, std::string_view column) {
    SQLite::Statement query(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    query.bind(1, std::string(table));
    query.bind(2, std::string(column));
    return query.executeStep();
}

}  // namespace

// The index keeps no copy of the text, so FTS5 has to be given the old values to take a page's
// terms out, and they must match what was indexed. The title is looked up in document, so that row
// must still exist when its pages are deleted; otherwise the lookup gives NULL.
const std::string_view TRIGGER_DELETE_FTS_INDEX_ON_PAGE_DELETE =
    "CREATE TRIGGER IF NOT EXISTS doc_fts_idx_remove AFTER DELETE ON page FOR EACH ROW BEGIN "
    "INSERT INTO document_fts_index(document_fts_index, rowid, page_number, document_id, "
    "document_title, content) VALUES('delete', old.id, old.number, old.document_id, "
    "(SELECT title FROM document WHERE id = old.document_id), old.content); END";

std::filesystem::path DEFAULT_BOOKSHELF_DATABASE_FILE() {
    return db_path(std::string(kBookshelfDatabaseFileName));
}

AutoOptimizedAPSWDatabase::AutoOptimizedAPSWDatabase(const std::filesystem::path& file, bool create,
                                                     std::chrono::milliseconds busy_timeout) {
    db_ = database::open_connection({file, busy_timeout}, create);
    // A negative cache_size counts KiB rather than pages: 65536 KiB are 64 MiB.
    db_->exec("PRAGMA cache_size=" + std::to_string(kBookshelfCacheSize));
    // Already WAL is the usual case: asking again would take a write lock for nothing.
    if (db_->execAndGet("PRAGMA journal_mode").getString() != "wal") database::enable_wal(*db_);
    // SQLite keeps this setting per connection, not in the file. Without enforcement the ON DELETE
    // CASCADE clauses of the schema would do nothing.
    db_->exec("PRAGMA foreign_keys=1");
}

AutoOptimizedAPSWDatabase::~AutoOptimizedAPSWDatabase() {
    // An exception leaving a destructor would end the program, and the optimize only helps the
    // query planner, so a failure is merely logged.
    try {
        db_->exec("PRAGMA optimize");
    } catch (const std::exception& e) {
        logger()->debug("PRAGMA optimize failed: {}", e.what());
    }
}

std::filesystem::path bookshelf_database_file() {
    std::lock_guard lock(g_file_mutex);
    return g_file ? *g_file : DEFAULT_BOOKSHELF_DATABASE_FILE();
}

void set_bookshelf_database_file(std::filesystem::path file) {
    std::lock_guard lock(g_file_mutex);
    g_file = std::move(file);
    // Raised even when the path is the same as before, so setting it also forces every thread to
    // reconnect on its next use.
    g_generation.fetch_add(1);
}

// The reference holds until this thread closes its connection, or calls again after the file was
// set. The create flag stays false here, so making the file is left to create_all.
SQLite::Database& bookshelf_connection() {
    auto& tc = thread_connection();
    // Read before the path on purpose. If the file is set between the two reads, the connection
    // carries the older generation and is replaced on the next call; in the reverse order an old
    // file could be kept under the new number.
    const auto generation = g_generation.load();
    if (tc.holder && tc.generation == generation) return tc.holder->db();
    // The old connection goes first. If opening then throws, the holder stays empty and the next
    // call tries again.
    tc.holder.reset();
    const auto file = bookshelf_database_file();
    try {
        tc.holder = std::make_unique<AutoOptimizedAPSWDatabase>(file);
    } catch (const SQLite::Exception& e) {
        database::throw_database_error("Cannot open the bookshelf " + file.string(), e);
    }
    tc.generation = generation;
    tc.serial = ++g_connection_serial;
    return tc.holder->db();
}

std::uint64_t bookshelf_connection_serial() {
    // Opens or reopens first, so the number belongs to the connection in use now, not to a stale
    // one.
    bookshelf_connection();
    return thread_connection().serial;
}

// The thread's record stays, so the next bookshelf_connection opens afresh and takes a new serial.
// References to the closed database must not be used again.
void close_bookshelf_connection() { thread_connection().holder.reset(); }

// Version 0 or 1 is raised to 2 in one pass, and the next pass finds 2 and returns. Version 3 or
// -1 throws before anything is written.
void perform_migrations(SQLite::Database& db) {
    // Each step raises the version; a version that does not move would loop, so it is an error.
    for (;;) {
        const int version = pragma_int(db, "user_version");
        if (version == LEXIVORE_BOOKSHELF_SCHEMA_VERSION) return;
        if (version < 0 || version > LEXIVORE_BOOKSHELF_SCHEMA_VERSION) {
            throw BookshelfDatabaseError(
                "The bookshelf database has schema version " + std::to_string(version) +
                ", newer than this program's " + std::to_string(LEXIVORE_BOOKSHELF_SCHEMA_VERSION));
        }
        // The columns are looked up inside the write transaction, so a migration that another
        // process finished meanwhile is seen and no column is added twice. user_version is part of
        // the transaction too, so it rises only together with the columns.
        database::WriteTransaction tx(db);
        // A file made by create_all already has the columns; an older one gains them.
        if (!has_column(db, "document", "in_reading_list")) {
            db.exec("ALTER TABLE document ADD COLUMN in_reading_list INTEGER DEFAULT 0");
        }
        if (!has_column(db, "document", "is_currently_reading")) {
            db.exec("ALTER TABLE document ADD COLUMN is_currently_reading INTEGER DEFAULT 0");
        }
        db.exec("PRAGMA user_version=" + std::to_string(LEXIVORE_BOOKSHELF_SCHEMA_VERSION));
        tx.commit();
        if (pragma_int(db, "user_version") == version) {
            throw BookshelfDatabaseError("The bookshelf schema version could not be raised");
        }
    }
}

void create_all(const std::filesystem::path& file) {
    database::guarded("Setting up the bookshelf database", [&] {
        // A file another process holds locked must not hold up the start for long.
        constexpr std::chrono::milliseconds kSetUpBusyTimeout{2000};
        {
            // Identity first, on a plain connection: a file that is not ours is not even
            // switched to write-ahead logging.
            auto probe = database::open_connection({file, kSetUpBusyTimeout}, /*create=*/true);
            const int app_id = pragma_int(*probe, "application_id");
            // A newly made SQLite file has the id 0, so 0 is accepted and our id is written
            // further down.
            if (app_id != 0 && app_id != LEXIVORE_BOOKSHELF_APP_ID) {
                throw BookshelfDatabaseError(file.string() + " belongs to another application");
            }
            const int version = pragma_int(*probe, "user_version");
            if (version > LEXIVORE_BOOKSHELF_SCHEMA_VERSION) {
                throw BookshelfDatabaseError(file.string() + " has the newer schema version " +
                                             std::to_string(version));
            }
        }
        AutoOptimizedAPSWDatabase holder(file, /*create=*/true, kSetUpBusyTimeout);
        auto& db = holder.db();
        // Checked before the transaction, so an ordinary start takes no write lock here. If
        // another process creates the schema in between, the IF NOT EXISTS clauses turn the
        // statements into no-ops.
        if (!schema_is_complete(db)) {
            database::WriteTransaction tx(db);
            for (const auto statement : kSchema) db.exec(std::string(statement));
            db.exec("PRAGMA application_id=" + std::to_string(LEXIVORE_BOOKSHELF_APP_ID));
            // CREATE TRIGGER IF NOT EXISTS would keep an older trigger of the same name, so that
            // one has to be dropped first.
            if (!trigger_passes_title(db)) db.exec("DROP TRIGGER IF EXISTS doc_fts_idx_remove");
            db.exec(std::string(TRIGGER_DELETE_FTS_INDEX_ON_PAGE_DELETE));
            tx.commit();
        }
        // Needed even when the schema counted as complete, because that check looks at object
        // names and not at columns or user_version.
        perform_migrations(db);
    });
}

void create_all() { create_all(bookshelf_database_file()); }

// Sets the flag on both outcomes, so a later successful call makes the bookshelf available again.
void create_db_tables() {
    try {
        create_all();
        set_bookshelf_available(true);
    } catch (const std::exception& error) {
        set_bookshelf_available(false);
        log_exception(*logger(), "The bookshelf database is unavailable", error);
    }
}

bool is_bookshelf_available() { return g_available.load(); }
void set_bookshelf_available(bool available) { g_available.store(available); }

}  // namespace lexivore::bookshelf

// The local bookshelf's own SQLite file "bookshelf.sqlite": its fixed schema, its identity
// pragmas, and one connection per thread that is independent of the reader database's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include <SQLiteCpp/Database.h>

#include "lexivore/database/errors.h"
#include "lexivore/database/session.h"

namespace lexivore::bookshelf {

inline constexpr std::string_view kBookshelfDatabaseFileName = "bookshelf.sqlite";
inline constexpr int LEXIVORE_BOOKSHELF_APP_ID = 10194273;  // 0x009B8D61
inline constexpr int LEXIVORE_BOOKSHELF_SCHEMA_VERSION = 2;
inline constexpr int kBookshelfCacheSize = -65536;  // 64 MiB

// "bookshelf.sqlite" in the database folder.
std::filesystem::path DEFAULT_BOOKSHELF_DATABASE_FILE();

extern const std::string_view TRIGGER_DELETE_FTS_INDEX_ON_PAGE_DELETE;

// The bookshelf file cannot be opened, set up or is not ours.
using database::DatabaseError;
LEXIVORE_DEFINE_ERROR(BookshelfDatabaseError, DatabaseError);

// One connection with the bookshelf's pragmas; runs "PRAGMA optimize" when it closes.
class AutoOptimizedAPSWDatabase {
public:
    explicit AutoOptimizedAPSWDatabase(const std::filesystem::path& file, bool create = false,
                                       std::chrono::milliseconds busy_timeout =
                                           database::kDefaultBusyTimeout);
    ~AutoOptimizedAPSWDatabase();
    AutoOptimizedAPSWDatabase(const AutoOptimizedAPSWDatabase&) = delete;
    AutoOptimizedAPSWDatabase& operator=(const AutoOptimizedAPSWDatabase&) = delete;

    SQLite::Database& db() { return *db_; }

private:
    std::unique_ptr<SQLite::Database> db_;
};

// The file this process's bookshelf connections open (the default unless a caller, such as a
// test, points them elsewhere). Connections opened for an earlier file are replaced on their
// thread's next use.
std::filesystem::path bookshelf_database_file();
void set_bookshelf_database_file(std::filesystem::path file);

// The calling thread's connection, opened on first use.
SQLite::Database& bookshelf_connection();
// Names the calling thread's connection (opened if need be); a reopened one has a new number.
std::uint64_t bookshelf_connection_serial();
// Closes the calling thread's connection (running "PRAGMA optimize").
void close_bookshelf_connection();

// Runs `body(db)` as one BEGIN IMMEDIATE transaction on the thread's connection and commits
// before returning; SQLite errors become DatabaseError naming the action.
template <class Body>
auto bookshelf_write(std::string_view action, Body&& body) {
    return database::guarded(action, [&] {
        auto& db = bookshelf_connection();
        database::WriteTransaction tx(db);
        if constexpr (std::is_void_v<decltype(body(db))>) {
            body(db);
            tx.commit();
        } else {
            auto result = body(db);
            tx.commit();
            return result;
        }
    });
}

template <class Body>
auto bookshelf_read(std::string_view action, Body&& body) {
    return database::guarded(action, [&] { return body(bookshelf_connection()); });
}

// Creates what is missing of the schema, sets the application id, replaces an old removal
// trigger and migrates; writes nothing when the file is already as it should be. Raises
// BookshelfDatabaseError for a file of another application or of a newer schema.
void create_all(const std::filesystem::path& file);
void create_all();
// Brings user_version to LEXIVORE_BOOKSHELF_SCHEMA_VERSION; a newer version is refused.
void perform_migrations(SQLite::Database& db);

// The start-up receiver: runs create_all on the default file, and on any failure logs it and
// marks the bookshelf unavailable instead of stopping the program.
void create_db_tables();
bool is_bookshelf_available();
void set_bookshelf_available(bool available);

}  // namespace lexivore::bookshelf

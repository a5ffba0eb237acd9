#include "lexivore/database/database.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "lexivore/database/errors.h"
#include "lexivore/database/migrations.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"

namespace lexivore::database {

namespace fs = std::filesystem;

fs::path default_database_path() { return db_path(std::string(kDatabaseFileName)); }

std::string get_db_url() { return get_db_url(default_database_path()); }

std::string get_db_url(const fs::path& database_file) {
    return "sqlite:///" + fs::absolute(database_file).string();
}

namespace {

// A file SQLite reports as damaged or as no database at all.
bool is_unreadable_file(int code) {
    const int primary = code & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Opens, checks, migrates and switches the file to write-ahead logging. UnreadableDatabase
// when the file is damaged; DatabaseError for anything else (a folder that cannot be written).
struct UnreadableDatabase {
    std::string reason;
};

ConnectionSettings prepare_file(const fs::path& file, const DatabaseOptions& options) {
    MigrationSettings settings;
    settings.scripts_folder = options.migrations_folder ? *options.migrations_folder : app_path("db_migrations");
    settings.baseline = MigrationBaseline{std::string(kBaselineRevision), "book"};
    ConnectionSettings connection{fs::absolute(file), options.busy_timeout};
    std::unique_ptr<SQLite::Database> db;
    try {
        db = open_connection(connection, true);
        // A quick check reads every page: one damaged page fails every later query.
        const std::string verdict = db->execAndGet("PRAGMA quick_check").getString();
        if (verdict != "ok") throw UnreadableDatabase{"The integrity check failed: " + verdict};
    } catch (const SQLite::Exception& e) {
        if (is_unreadable_file(e.getErrorCode())) throw UnreadableDatabase{e.what()};
        throw_database_error("Cannot read the database " + file.string(), e);
    }
    // A file we refuse is left as it was: nothing is written before the migrations have
    // accepted it.
    try {
        run_migrations(*db, settings);
    } catch (const SQLite::Exception& e) {
        if (is_unreadable_file(e.getErrorCode())) throw UnreadableDatabase{e.what()};
        throw_database_error("Cannot prepare the database " + file.string(), e);
    }
    guarded("Cannot switch the database to write-ahead logging", [&] { enable_wal(*db); });
    return connection;
}

// The file and its journals renamed to "<name>.corrupt-<UTC time>"; the new path of the file.
fs::path move_aside(const fs::path& file) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", now);
    fs::path target = file;
    target += ".corrupt-" + stamp;
    fs::rename(file, target);
    for (const char* journal : {"-wal", "-shm", "-journal"}) {
        fs::path companion = file;
        companion += journal;
        fs::path moved = target;
        moved += journal;
        std::error_code ec;
        if (fs::exists(companion, ec)) fs::rename(companion, moved, ec);
    }
    return target;
}

// A private folder for a database that lasts this run only.
fs::path temporary_database_file() {
    std::string place = (fs::temp_directory_path() / "lexivore-database-XXXXXX").string();
    if (::mkdtemp(place.data()) == nullptr) throw DatabaseError("Cannot create a temporary folder for the database");
    return fs::path(place) / std::string(kDatabaseFileName);
}

}  // namespace

void init_database(const DatabaseOptions& options) {
    auto log = get_logger("database");
    log->debug("Initializing the database subsystem.");
    try {
        const fs::path file = options.path ? *options.path : default_database_path();
        log->debug("Using url {} ", get_db_url(file));
        MigrationSettings settings;
        settings.scripts_folder =
            options.migrations_folder ? *options.migrations_folder : app_path("db_migrations");
        settings.baseline = MigrationBaseline{std::string(kBaselineRevision), "book"};
        ConnectionSettings connection{fs::absolute(file), options.busy_timeout};
        {
            auto db = guarded("Cannot open the database " + file.string(),
                              [&] { return open_connection(connection, true); });
            // A file we refuse is left as it was: nothing is written before the migrations
            // have accepted it.
            run_migrations(*db, settings);
            guarded("Cannot switch the database to write-ahead logging", [&] { enable_wal(*db); });
        }
        set_connection_settings(std::move(connection));
    } catch (const std::exception& e) {
        throw DatabaseError(std::string("Failed to initialize the reader database: ") + e.what());
    }
}

std::optional<DatabaseRecovery> start_database(const DatabaseOptions& options) {
    auto log = get_logger("database");
    log->debug("Initializing the database subsystem.");
    std::optional<DatabaseRecovery> recovery;
    std::optional<ConnectionSettings> connection;
    std::string failure;
    try {
        const fs::path file = options.path ? *options.path : default_database_path();
        log->debug("Using url {} ", get_db_url(file));
        try {
            connection = prepare_file(file, options);
        } catch (const UnreadableDatabase& unreadable) {
            log->error("The reader database {} cannot be read ({}); it is moved aside", file.string(),
                       unreadable.reason);
            recovery = DatabaseRecovery{.moved_aside = move_aside(file), .reason = unreadable.reason};
            log->warn("The unreadable database is kept as {}", recovery->moved_aside->string());
            connection = prepare_file(file, options);
        }
    } catch (const UnreadableDatabase& unreadable) {
        failure = unreadable.reason;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!connection) {
        // The data folder cannot be written: documents still open, nothing is kept.
        log->error("Cannot use the reader database ({}); a temporary one is used for this run", failure);
        try {
            connection = prepare_file(temporary_database_file(), options);
        } catch (const UnreadableDatabase& unreadable) {
            throw DatabaseError("Failed to initialize the reader database: " + unreadable.reason);
        } catch (const std::exception& e) {
            throw DatabaseError(std::string("Failed to initialize the reader database: ") + failure + "; " + e.what());
        }
        if (!recovery) recovery.emplace();
        recovery->temporary = true;
        recovery->reason = failure;
    }
    set_connection_settings(std::move(*connection));
    return recovery;
}

}  // namespace lexivore::database

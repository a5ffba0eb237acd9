#include "lexivore/database/database.h"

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

}  // namespace lexivore::database

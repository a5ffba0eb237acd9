// A generic runner of numbered SQL migration scripts for one SQLite file.
//
// A scripts folder holds files named "<number>_<name>.sql"; the number orders them and, as
// written in the file name, is the revision that the file reaches. Each script runs in one
// transaction together with the update of its revision row, so a file is always at one known
// revision. Besides plain SQL a script may say "ALTER TABLE t ADD COLUMN IF NOT EXISTS c ...",
// which adds the column only when the table lacks it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace lexivore::database {

// A revision that precedes every script: an untracked file that already has `marker_table`
// is taken to be at this revision (and recorded so) instead of being built from nothing.
struct MigrationBaseline {
    std::string revision;
    std::string marker_table;
};

struct MigrationSettings {
    std::filesystem::path scripts_folder;
    std::optional<MigrationBaseline> baseline;
    // One-row table holding the current revision.
    std::string version_table = "schema_version";
};

struct MigrationScript {
    std::string revision;
    std::filesystem::path path;
};

// The scripts of a folder in order; a missing folder, a badly named ".sql" file or a repeated
// number raises DatabaseError.
std::vector<MigrationScript> list_migration_scripts(const std::filesystem::path& folder);

// The recorded revision, or nothing for a new or untracked file.
std::optional<std::string> recorded_revision(SQLite::Database& db,
                                             const std::string& version_table);

// Brings the file to the newest revision and returns it. A recorded revision that is neither
// the baseline nor one of the scripts refuses the file with DatabaseError, as does any failing
// script (whose transaction is rolled back).
std::optional<std::string> run_migrations(SQLite::Database& db, const MigrationSettings& settings);

// The same on a file, through a connection of its own.
std::optional<std::string> migrate_database_file(const std::filesystem::path& file,
                                                 const MigrationSettings& settings);

// Runs every statement of a script in turn (inside the caller's transaction, if any).
void execute_script(SQLite::Database& db, std::string_view sql);

}  // namespace lexivore::database

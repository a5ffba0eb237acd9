// The reader database "database.sqlite": locating it and preparing its schema at start-up.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/database/session.h"

namespace lexivore::database {

inline constexpr std::string_view kDatabaseFileName = "database.sqlite";
// The revision an untracked file with a `book` table is taken to be at.
inline constexpr std::string_view kBaselineRevision = "28099038d8d6";

struct DatabaseOptions {
    // Defaults to "database.sqlite" in db_path().
    std::optional<std::filesystem::path> path;
    // Defaults to app_path("db_migrations").
    std::optional<std::filesystem::path> migrations_folder;
    std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
};

std::filesystem::path default_database_path();
// "sqlite:///" followed by the full path of the database file.
std::string get_db_url();
std::string get_db_url(const std::filesystem::path& database_file);

// Creates or migrates the database file and points every thread's connection at it. Called
// once per process before any record is used; any failure raises DatabaseError and leaves a
// file it cannot read untouched.
void init_database(const DatabaseOptions& options = {});

// What start_database had to do to start.
struct DatabaseRecovery {
    // Where the unreadable file was moved; a fresh database took its place.
    std::optional<std::filesystem::path> moved_aside;
    // A temporary database is in use: nothing is kept after this run.
    bool temporary = false;
    std::string reason;
};
// init_database for the program's start, which must not fail on its data: a file that cannot
// be read (damaged, truncated, not a database, failing its integrity check) is moved aside
// beside itself and a fresh one started; when no file there can be used (a read-only or full
// folder, a database from a newer version) a temporary database serves this run. Says what it
// did; DatabaseError only when no database can be had at all.
std::optional<DatabaseRecovery> start_database(const DatabaseOptions& options = {});

}  // namespace lexivore::database
